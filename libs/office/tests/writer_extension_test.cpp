/*
 * Tests the Writer extension installer against a fake unopkg shell script that the fixture writes
 * into a scratch folder and selects through VESKCITE_UNOPKG, with TMPDIR pointed at a scratch
 * temporary folder. Each test first writes the script's answers for "add" and "list" with Answer,
 * then calls an install or registration function. Afterwards it reads back what the script
 * recorded: its arguments, a copy of the archive it was given, and the folder that held it with
 * that folder's mode. TearDown requires the temporary folder to be empty, so every path through
 * install must remove its private folder. make_installation_folder is also driven directly, with a
 * callback that mints the folder names.
 */
#include "vesk/office/writer_extension.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::office {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The sentence a confirmed install returns, both from the blocking call and, as Json, from
// install_writer_extension.
constexpr std::string_view kInstalled =
    "VeskCite is now in LibreOffice Writer. If Writer is open, close it and open it again.";

// A file that cannot be opened gives an empty string, not an error, so callers check for emptiness
// themselves.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A stand-in for unopkg that records how it was called and answers from files
// the test writes: <command>.out, <command>.err, <command>.code, add.sleep. For
// "add" it keeps a copy of the archive and the mode of the folder it lay in.
constexpr std::string_view kFakeUnopkg = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args.$1"
if [ "$1" = add ]; then
  cp "$4" "$dir/received.oxt"
  stat -c %a "$(dirname "$4")" > "$dir/folder-mode"
  dirname "$4" > "$dir/folder"
  [ -f "$dir/add.sleep" ] && sleep "$(cat "$dir/add.sleep")"
fi
[ -f "$dir/$1.out" ] && cat "$dir/$1.out"
[ -f "$dir/$1.err" ] && cat "$dir/$1.err" >&2
exit "$(cat "$dir/$1.code" 2>/dev/null || echo 0)"
)sh";

// A "list" answer that contains the extension's identifier; the Registration cases show that it
// counts only together with exit code 0.
constexpr std::string_view kListed =
    "All deployed user extensions:\n\nIdentifier: org.veskoffice.veskcite.writer\n"
    "  URL: vnd.sun.star.expand:$UNO_USER_PACKAGES_CACHE/uno_packages/x.tmp_/veskcite-writer.oxt\n";

class WriterExtensionTest : public ::testing::Test {
 protected:
  // owner_all makes the script executable, without which every run fails as "cannot start". TMPDIR
  // decides where the private folder is made, which the install test checks through parent_path.
  void SetUp() override {
    fs::create_directories(tool_);
    fs::create_directories(temporary_);
    WriteFile(tool_ / "fake-unopkg", kFakeUnopkg);
    fs::permissions(tool_ / "fake-unopkg", fs::perms::owner_all);
    environment_.Set("VESKCITE_UNOPKG", (tool_ / "fake-unopkg").string());
    environment_.Set("TMPDIR", temporary_.string());
  }
  void TearDown() override {
    EXPECT_EQ(LeftInTemporary(), 0) << "a private folder was left behind";
  }

  // Writes all three answer files each time, so a case in a loop replaces the previous case's
  // stderr and exit code instead of inheriting them.
  void Answer(const std::string& command, std::string_view out, int code = 0,
              std::string_view err = "") {
    WriteFile(tool_ / (command + ".out"), out);
    WriteFile(tool_ / (command + ".err"), err);
    WriteFile(tool_ / (command + ".code"), std::to_string(code));
  }
  // The script writes one argument per line, so the result is the arguments joined by newlines
  // with a trailing one.
  std::string Args(const std::string& command) { return ReadFile(tool_ / ("args." + command)); }
  // The args file appears only when the script started with that command, and it stays for the
  // rest of the test.
  bool Ran(const std::string& command) { return fs::exists(tool_ / ("args." + command)); }
  int LeftInTemporary() {
    return static_cast<int>(
        std::distance(fs::directory_iterator(temporary_), fs::directory_iterator()));
  }

  testing::ScratchFolder scratch_;
  // Members are initialised in declaration order: dir_ reads scratch_, and tool_ and temporary_
  // read dir_, so scratch_ must stay declared first.
  fs::path dir_ = scratch_.path(), tool_ = dir_ / "tool", temporary_ = dir_ / "tmp";
  testing::ScopedEnvironment environment_;
};

// The embedded archive must equal, byte for byte, the built package at VESK_WRITER_OXT, and must
// begin with the ZIP local-header signature.
TEST_F(WriterExtensionTest, TheArchiveIsTheBuiltPackage) {
  const std::string built = ReadFile(VESK_WRITER_OXT);
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(writer_extension_archive(), built);
  EXPECT_TRUE(writer_extension_archive().starts_with("PK\x03\x04"));
}

TEST_F(WriterExtensionTest, InstallWritesTheArchiveIntoAPrivateFolderAndChecksTheList) {
  Answer("add", "");
  Answer("list", kListed);
  auto installed = install_writer_extension_blocking();
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(*installed, kInstalled);

  const std::string folder = ReadFile(tool_ / "folder");
  ASSERT_FALSE(folder.empty());
  // dirname's output ends in a newline, so the last character is dropped; the assert above keeps
  // size() - 1 from underflowing.
  const fs::path seen = folder.substr(0, folder.size() - 1);
  EXPECT_EQ(seen.parent_path(), temporary_);
  // The name is "veskcite-writer-" followed by 26 characters from digits and capitals without I,
  // L, O and U.
  EXPECT_TRUE(std::regex_match(seen.filename().string(),
                               std::regex("veskcite-writer-[0-9A-HJKMNP-TV-Z]{26}")))
      << seen;
  // stat ran while unopkg held the folder, so "700" shows it was owner-only before the archive was
  // handed over.
  EXPECT_EQ(ReadFile(tool_ / "folder-mode"), "700\n");
  EXPECT_EQ(Args("add"),
            "add\n--force\n--suppress-license\n" + (seen / "veskcite-writer.oxt").string() + "\n");
  EXPECT_EQ(ReadFile(tool_ / "received.oxt"), writer_extension_archive());
  EXPECT_EQ(Args("list"), "list\norg.veskoffice.veskcite.writer\n");
}

// The user installation goes last in both runs' arguments, as -env:UserInstallation=<value>.
TEST_F(WriterExtensionTest, TheUserInstallationGoesToBothRuns) {
  Answer("add", "");
  Answer("list", kListed);
  auto installed = install_writer_extension_blocking("file:///tmp/profile");
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_TRUE(Args("add").ends_with("\n-env:UserInstallation=file:///tmp/profile\n"));
  EXPECT_EQ(Args("list"),
            "list\norg.veskoffice.veskcite.writer\n-env:UserInstallation=file:///tmp/profile\n");
}

TEST_F(WriterExtensionTest, FailuresGiveTheToolsReason) {
  struct Case {
    std::string add_out, add_err;
    int add_code;
    std::string list_out;
    int list_code;
    std::string reason;
  };
  // From these cases: when add exits 0 but the list misses the identifier, add's stdout is the
  // reason. When the list itself fails and add said nothing, the reason is "unopkg gave no
  // reason". When add fails, the text after "ERROR: " on its first line is the reason, and the
  // closing "unopkg failed." line alone gives none.
  const Case cases[] = {
      // Exit 0, but the list does not show it: the add run's reason.
      {"Extension added, sort of\n", "", 0, "All deployed user extensions:\n\n<none>\n", 0,
       "Extension added, sort of"},
      {"", "", 0, kListed.data(), 1, "unopkg gave no reason"},
      {"", "ERROR: Cannot add: the package is damaged\nERROR: unopkg failed.\n", 1, kListed.data(),
       0, "Cannot add: the package is damaged"},
      {"", "ERROR: unopkg failed.\n", 1, "", 0, "unopkg gave no reason"},
  };
  for (const auto& c : cases) {
    Answer("add", c.add_out, c.add_code, c.add_err);
    Answer("list", c.list_out, c.list_code);
    auto installed = install_writer_extension_blocking();
    ASSERT_FALSE(installed) << c.reason;
    EXPECT_EQ(installed.error().text, "LibreOffice would not add the extension: " + c.reason +
                                          ". If LibreOffice is open, close it and try again.");
    EXPECT_EQ(LeftInTemporary(), 0) << c.reason;
  }
}

// add.sleep makes the script sleep 30 seconds, far beyond the 300 ms limit. The run is ended,
// "list" never runs, and TearDown still finds the folder removed.
TEST_F(WriterExtensionTest, AToolThatDoesNotFinishIsEnded) {
  Answer("add", "");
  Answer("list", kListed);
  WriteFile(tool_ / "add.sleep", "30");
  auto installed = install_writer_extension_blocking(std::nullopt, milliseconds(300));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text,
            "LibreOffice would not add the extension: unopkg did not finish within 300 "
            "milliseconds. If LibreOffice is open, close it and try again.");
  EXPECT_FALSE(Ran("list"));
}

TEST_F(WriterExtensionTest, NoToolIsNotFound) {
  // Both a folder and a missing path count as no tool, for install, for registration (NoTool) and
  // for the Json reply (null).
  const fs::path nothing[] = {tool_, dir_ / "missing"};
  for (const auto& path : nothing) {
    environment_.Set("VESKCITE_UNOPKG", path.string());
    auto installed = install_writer_extension_blocking();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text,
              "LibreOffice was not found on this computer. Install LibreOffice, then try again.");
    EXPECT_EQ(writer_extension_registered(), Registration::NoTool);
    EXPECT_TRUE(writer_extension_installed().is_null());
  }
}

// An executable file with no valid format fails at start; the system's reason is quoted after the
// tool's path.
TEST_F(WriterExtensionTest, AToolThatCannotStart) {
  WriteFile(tool_ / "broken", "not a program\n");
  fs::permissions(tool_ / "broken", fs::perms::owner_all);
  environment_.Set("VESKCITE_UNOPKG", (tool_ / "broken").string());
  auto installed = install_writer_extension_blocking();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "Could not run LibreOffice's extension tool: " +
                                        (tool_ / "broken").string() + ": Exec format error");
  EXPECT_EQ(writer_extension_registered(), Registration::NoTool);
}

TEST_F(WriterExtensionTest, AnArchiveThatCannotBeWrittenStopsBeforeTheTool) {
  platform::FaultyFileSystem faulty;
  platform::ScopedFileSystem swap(faulty);
  // The first file sync fails, so writing the archive fails before unopkg is ever started. The
  // message names the archive inside the private folder.
  faulty.fail(platform::FaultyFileSystem::Op::Sync);
  auto installed = install_writer_extension_blocking();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(std::regex_match(installed.error().text,
                               std::regex(".*/veskcite-writer-[0-9A-Z]{26}/veskcite-writer\\.oxt: "
                                          "Input/output error")))
      << installed.error().text;
  EXPECT_FALSE(Ran("add"));
}

TEST_F(WriterExtensionTest, Registration) {
  struct Case {
    std::string out;
    int code;
    Registration registration;
    Json reply;
  };
  // Exit code 1 with the identifier listed still means NotRegistered, and false in the reply.
  const Case cases[] = {
      {kListed.data(), 0, Registration::Registered, true},
      {"All deployed user extensions:\n\n<none>\n", 0, Registration::NotRegistered, false},
      {kListed.data(), 1, Registration::NotRegistered, false},
  };
  for (const auto& c : cases) {
    Answer("list", c.out, c.code);
    EXPECT_EQ(writer_extension_registered(), c.registration) << c.out;
    EXPECT_EQ(writer_extension_installed(), c.reply) << c.out;
  }
}

TEST_F(WriterExtensionTest, TheInstallCommandAnswersItsSentence) {
  Answer("add", "");
  Answer("list", kListed);
  auto reply = install_writer_extension();
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, Json(kInstalled));
  // Answer replaces the earlier answers within the same test; "ERROR: no" yields the reason "no".
  Answer("add", "", 1, "ERROR: no\n");
  reply = install_writer_extension();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text,
            "LibreOffice would not add the extension: no. If LibreOffice is open, close it and try "
            "again.");
}

TEST_F(WriterExtensionTest, ATakenFolderNameIsFollowedByAFreshOne) {
  const std::string taken = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  fs::create_directory(temporary_ / ("veskcite-writer-" + taken));
  int minted = 0;
  // The first minted name is already taken, so a second one is minted and used. When every name is
  // taken, it gives up after 10 tries.
  auto folder = make_installation_folder(temporary_, [&]() -> Result<std::string> {
    return ++minted == 1 ? taken : std::string("01ARZ3NDEKTSV4RRFFQ69G5FAW");
  });
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(*folder, temporary_ / "veskcite-writer-01ARZ3NDEKTSV4RRFFQ69G5FAW");
  EXPECT_EQ(minted, 2);
  // Removed here because nothing else cleans it, and TearDown requires an empty temporary folder.
  fs::remove(*folder);

  minted = 0;
  folder = make_installation_folder(temporary_, [&]() -> Result<std::string> {
    ++minted;
    return taken;
  });
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "Could not make a private folder for the extension.");
  EXPECT_EQ(minted, 10);
  fs::remove(temporary_ / ("veskcite-writer-" + taken));
}

TEST_F(WriterExtensionTest, FolderFailuresOtherThanATakenName) {
  // A missing parent is not retried: the failure names the path with the system's reason. A
  // minting failure is passed on unchanged.
  auto folder = make_installation_folder(dir_ / "missing", [] { return Result<std::string>("X"); });
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text,
            (dir_ / "missing" / "veskcite-writer-X").string() + ": No such file or directory");
  folder = make_installation_folder(
      temporary_, [] { return Result<std::string>(CiteError::message("no randomness")); });
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "no randomness");
}

}  // namespace
}  // namespace vesk::office
