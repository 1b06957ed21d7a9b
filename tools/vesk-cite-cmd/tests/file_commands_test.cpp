/*
 * Tests the dialog and attachment commands by running line scripts through the fixture's Lines and
 * checking the lines printed back. "@dialog" queues the answer for the next dialog, and "@release"
 * answers one kept open with "hold". Each script opens the default library itself, since a script
 * without it gets "No library is open". Works creates works and returns their ids, LogBytes
 * measures the library's log to show that nothing was written, and the constructor installs a fake
 * opener whose output the attachment test reads.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness_fixture.hpp"

// The dialog commands and the attachment commands through the command harness,
// their dialogs answered by "@dialog" lines.
namespace vesk::cmd::testing {
namespace {

namespace fs = std::filesystem;
class FileCommandsTest : public HarnessFixture {
 protected:
  // A fake xdg-open writes its arguments, one a line, into "opened" (moved
  // into place, so it is never seen half written).
  FileCommandsTest() {
    const std::string opened = (dir_ / "opened").string();
    // The target path is single-quoted so a directory with spaces stays one shell word.
    FakeOpener("printf '%s\\n' \"$@\" > '" + opened + ".tmp' && mv '" + opened + ".tmp' '" +
               opened + "'\n");
  }

  // Opens the default library and creates works with these titles; their ids.
  std::vector<std::string> Works(const std::vector<std::string>& titles,
                                 const std::string& fields = "") {
    // The open line is the first output line, so the create_work replies start at index 1.
    std::string script = "open_default_library {}\n";
    for (const std::string& title : titles) {
      // fields is spliced into the fields object after the title, so it must begin with a comma;
      // with title "A" and no fields the line is create_work {"fields":{"title":"A"}}.
      script += R"(create_work {"fields":{"title":")" + title + "\"" + fields + "}}\n";
    }
    std::vector<std::string> lines = Lines(script);
    std::vector<std::string> ids;
    for (std::size_t i = 1; i < lines.size(); ++i) ids.push_back(Value(lines[i])["id"]);
    // A count mismatch is only reported; the ids read are still returned.
    EXPECT_EQ(ids.size(), titles.size());
    return ids;
  }
  std::uintmax_t LogBytes() const {
    std::uintmax_t total = 0;
    std::error_code ec;
    // The error_code form yields 0 for a missing log directory instead of throwing.
    for (const auto& entry : fs::recursive_directory_iterator(Library() / "log", ec)) {
      if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
  }
  fs::path Library() const { return dir_ / "VESKCITE_DATA" / "Default.vkct"; }
  void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(FileCommandsTest, ACancelledDialogRepliesNullAndWritesNothing) {
  const std::string id = Works({"A"})[0];
  const std::uintmax_t before = LogBytes();
  // Creating the work must have logged something, or an unchanged total would prove nothing.
  ASSERT_GT(before, 0u);
  std::vector<std::string> lines = Lines(
      "open_default_library {}\n"
      "@dialog cancel\nopen_library_dialog {}\n"
      "@dialog cancel\nattach_file_dialog {\"id\":\"" +
      id +
      "\"}\n"
      "@dialog cancel\nexport_bibtex_dialog {\"ids\":[\"" +
      id +
      "\"]}\n"
      "@dialog cancel\nimport_bibtex_dialog {}\n"
      "@dialog cancel\nimport_zotero_dialog {}\n");
  // 11 lines: one for the open, then a dialog echo and a reply for each of the five commands.
  ASSERT_EQ(lines.size(), 11u);
  const char* shown[] = {
      R"({"kind":"folder","title":"Open Library","default":null,"filters":[]})",
      R"({"kind":"open","title":"Attach File","default":null,"filters":[]})",
      R"({"kind":"save","title":"Export BibTeX","default":"references.bib",)"
      R"("filters":[["BibTeX",["bib"]]]})",
      R"({"kind":"open","title":"Import BibTeX","default":null,"filters":[["BibTeX",["bib","bibtex"]]]})",
      R"({"kind":"open","title":"Import Zotero export","default":null,)"
      R"("filters":[["Zotero BibTeX export",["bib","bibtex"]]]})",
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[1 + 2 * i], std::string("dialog ") + shown[i]);
    EXPECT_EQ(lines[2 + 2 * i], "ok null");
  }
  EXPECT_EQ(LogBytes(), before);
}

TEST_F(FileCommandsTest, ADroppedOrFailedDialogIsARejection) {
  std::vector<std::string> lines =
      Lines("@dialog drop\nopen_library_dialog {}\n@dialog fail\nimport_bibtex_dialog {}\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with("err Dialog channel error: ")) << lines[1];
  EXPECT_EQ(lines[3], "err Dialog task error: the dialog failed");
}

TEST_F(FileCommandsTest, ExportKeysTheWorksInTheOrderGivenUnderAHeader) {
  std::vector<std::string> ids =
      Works({"One", "Two", "Three"},
            R"(,"author":[{"family":"Smith"}],"issued":{"date-parts":[[2001]]})");
  ASSERT_EQ(ids.size(), 3u);
  std::vector<std::string> lines =
      Lines("open_default_library {}\n@dialog " + (dir_ / "out").string() +
            "\nexport_bibtex_dialog {\"ids\":[\"" + ids[0] + "\",\"" + ids[1] + "\",\"" + ids[2] +
            "\"]}\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], R"(ok {"written":3,"dropped":[]})");
  // The dialog answered "out", and the file is read from out.bib, so the extension is added.
  const std::string text = Read(dir_ / "out.bib");
  EXPECT_TRUE(text.starts_with("@comment{VeskOffice Zavo 0.8.0}\n\n@")) << text;
  const std::size_t a = text.find("{smith2001,");
  const std::size_t b = text.find("{smith2001a,");
  const std::size_t c = text.find("{smith2001b,");
  EXPECT_NE(a, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(c, std::string::npos) << text;
  // "{Three}" after the third key ties the third id to smith2001b.
  EXPECT_NE(text.find("{Three}", c), std::string::npos) << text;

  fs::remove_all(Library());
  // An empty list is refused before any dialog is shown, even with the library removed: only one
  // line comes back.
  EXPECT_EQ(Lines("export_bibtex_dialog {\"ids\":[]}\n"),
            std::vector<std::string>{"err Choose at least one reference to export"});
}

TEST_F(FileCommandsTest, ImportsReadTheChosenFileAfterTheDialog) {
  // A lone 0xE9 byte is not valid UTF-8, so importing this file fails.
  Write(dir_ / "latin1.bib", "@book{a, title={Caf\xe9}}\n");
  Write(dir_ / "two.bib", "@book{a, title={A}}\n@article{b, title={B}}\n");
  Write(dir_ / "export/files/a.pdf", "a");
  Write(dir_ / "export/files/b.pdf", "b");
  // The test depends on the pipe, so its creation is asserted.
  ASSERT_EQ(::mkfifo((dir_ / "export/files/pipe.pdf").c_str(), 0600), 0);
  // smith names three files: a.pdf with a label and type, a bare b.pdf and the absent x.pdf; odd
  // names the pipe.
  Write(dir_ / "export/Exported Items.bib",
        "@article{smith, title={S}, file={Full Text:files/a.pdf:application/pdf;files/b.pdf;"
        "files/x.pdf}}\n@misc{odd, title={O}, file={files/pipe.pdf}}\n");

  std::vector<std::string> closed =
      Lines("@dialog " + (dir_ / "two.bib").string() + "\nimport_bibtex_dialog {}\n");
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_TRUE(closed[0].starts_with(R"(dialog {"kind":"open","title":"Import BibTeX")"));
  // The dialog is shown before the missing library is found.
  EXPECT_EQ(closed[1], "err No library is open");

  std::vector<std::string> lines =
      Lines("open_default_library {}\n@dialog " + (dir_ / "latin1.bib").string() +
            "\nimport_bibtex_dialog {}\n@dialog " + (dir_ / "two.bib").string() +
            "\nimport_bibtex_dialog {}\n@dialog " + (dir_ / "export/Exported Items.bib").string() +
            "\nimport_zotero_dialog {}\nlist_works {}\n");
  // 8 lines: open, three dialog echoes each followed by its reply, then list_works.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "err stream did not contain valid UTF-8");
  // two.bib holds two entries.
  EXPECT_EQ(lines[4], "ok 2");
  Ordered zotero = Value(lines[6]);
  EXPECT_EQ(lines[6].substr(0, 14), R"(ok {"added":2,)");
  // a.pdf and b.pdf are the two attached.
  EXPECT_EQ(zotero["attached"], 2);
  // A FIFO is no regular file, so it counts as missing and is never waited on.
  EXPECT_EQ(zotero["missing"], Ordered::parse(R"(["smith: files/x.pdf","odd: files/pipe.pdf"])"));
  EXPECT_EQ(zotero["problems"], Ordered::array());
  // Two works from two.bib and two from the export; the Latin-1 file added none.
  EXPECT_EQ(Value(lines[7]).size(), 4u);
}

TEST_F(FileCommandsTest, AttachOpenAndDetachAFile) {
  const std::string id = Works({"A"})[0];
  Write(dir_ / "fixture.pdf", "%PDF-1.4\n");
  std::vector<std::string> lines =
      Lines("open_default_library {}\n@dialog " + (dir_ / "fixture.pdf").string() +
            "\nattach_file_dialog {\"id\":\"" + id + "\"}\n");
  ASSERT_EQ(lines.size(), 3u);
  Ordered row = Value(lines[2]);
  // The stored blob is named by 64 hex digits plus the chosen file's extension.
  EXPECT_TRUE(std::regex_match(row["blob"].get<std::string>(), std::regex("^[0-9a-f]{64}\\.pdf$")));
  EXPECT_EQ(row["available"], true);
  const std::string attachment = row["id"];

  const std::string call = " {\"attachment\":\"" + attachment + "\"}\n";
  lines = Lines("open_default_library {}\nopen_attachment" + call + "detach_attachment" + call +
                "detach_attachment" + call);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ok null");
  EXPECT_EQ(lines[2], "ok null");
  // The first detach removed the attachment, so the second finds nothing.
  EXPECT_EQ(lines[3], "err No attachment " + attachment);
  // The opener runs on its own; it is given the time to write what it got.
  for (int i = 0; i < 1000 && !fs::exists(dir_ / "opened"); ++i) ::usleep(10000);
  const std::string opened = Read(dir_ / "opened");
  ASSERT_FALSE(opened.empty());
  // A single newline at the very end means the opener got exactly one argument.
  EXPECT_EQ(opened.find('\n'), opened.size() - 1) << opened;
  const fs::path argument = opened.substr(0, opened.size() - 1);
  EXPECT_TRUE(argument.is_absolute()) << argument;
  // The opener receives the absolute path of the stored blob, not the path of the original
  // fixture.
  EXPECT_EQ(argument.parent_path().filename(), "blobs");
  EXPECT_EQ(argument.filename(), row["blob"].get<std::string>());
}

TEST_F(FileCommandsTest, TrashingTheWorkWhileTheDialogIsOpenCopiesNothing) {
  const std::string id = Works({"A"})[0];
  Write(dir_ / "fixture.pdf", "%PDF-1.4\n");
  std::vector<std::string> lines =
      Lines("open_default_library {}\n@dialog hold\nattach_file_dialog {\"id\":\"" + id +
            "\"}\nset_trashed {\"id\":\"" + id + "\",\"trashed\":true}\n@release " +
            (dir_ / "fixture.pdf").string() + "\n");
  // Lines: open, the dialog echo, set_trashed's reply, then attach's answer after the release.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with("dialog ")) << lines[1];
  EXPECT_EQ(lines[2], "ok null");
  EXPECT_EQ(lines[3], "err Record " + id + " is in the trash");
  std::error_code ec;
  // If blobs is missing, is_empty fails through ec, and the exists check covers that case.
  EXPECT_TRUE(fs::is_empty(Library() / "blobs", ec) || !fs::exists(Library() / "blobs"));
}

}  // namespace
}  // namespace vesk::cmd::testing
