/*
 * Tests import-zotero-export, its alias import-zotero and parse-zotero-file-field against a
 * library that the fixture creates as "lib" in the test folder. File writes export files byte for
 * byte, creating their folders first. LibraryFiles lists every regular file under lib, relative
 * and sorted, so a test can compare the library before and after a failed import.
 */
#include <sys/stat.h>

#include "cli_test.hpp"

namespace vesk::core::testing {
namespace {

namespace fs = std::filesystem;
using vesk::Json;

class ZoteroImportCliTest : public CliTest {
 protected:
  ZoteroImportCliTest() { Ok({"create-library", Path("lib")}); }

  void File(const std::string& name, std::string_view bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::vector<std::string> LibraryFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "lib")) {
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir_ / "lib"));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ZoteroImportCliTest, AnExportFolderIsImportedWithTheFilesItNames) {
  File("export/files/12/Smith.pdf", "%PDF smith");
  File("export/a;b.pdf", "%PDF semicolon");
  File("other.pdf", "%PDF beside the export");
  // A named pipe at a path the export names, so the import meets a file that is not a regular one.
  ASSERT_EQ(::mkfifo(Path("export/files/pipe.pdf").c_str(), 0600), 0);
  File("export/My.bib",
       "@article{smith, title = {On Things},\n"
       "  file = {Full Text PDF:files/12/Smith.pdf:application/pdf}}\n"
       "@misc{semi, file = {a\\;b.pdf}}\n"
       "@misc{out, file = {../other.pdf}}\n"
       "@misc{gone, file = {files/none.pdf}}\n"
       "@misc{pipe, file = {files/pipe.pdf}}\n"
       "@misc{share, file = {\\\\\\\\server\\\\share\\\\x.pdf}}\n");
  // The FIFO is passed over, so the import ends.
  CliResult run =
      Run({"--now", "1700000000000", "import-zotero", Path("lib"), Path("export/My.bib")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // All six entries are added, but only two files are attached: Smith.pdf and the escaped
  // a\;b.pdf. The path outside the export folder, the absent file, the pipe and the share path are
  // each listed as "key: path".
  EXPECT_EQ(run.out, R"({"added":6,"attached":2,"missing":["out: ../other.pdf",)"
                     R"("gone: files/none.pdf","pipe: files/pipe.pdf",)"
                     R"("share: \\\\server\\share\\x.pdf"],"problems":[]})"
                     "\n");

  std::vector<std::string> names;
  const Json state = Ok({"load-library-state", Path("lib")});
  for (const auto& [id, attachment] : state["attachments"].items()) {
    names.push_back(attachment["fields"]["name"]);
  }
  std::sort(names.begin(), names.end());
  // Attachment names are taken from the file names, with the escaped semicolon restored.
  EXPECT_EQ(names, (std::vector<std::string>{"Smith.pdf", "a;b.pdf"}));
}

TEST_F(ZoteroImportCliTest, AnExportThatIsNotUtf8FailsBeforeAnythingIsWritten) {
  const std::vector<std::string> before = LibraryFiles();
  File("export/files/a.pdf", "a");
  // The lone byte \xe9 is not valid UTF-8.
  File("export/Latin1.bib", "@misc{k, title = {Caf\xe9}, file = {files/a.pdf}}\n");
  EXPECT_EQ(Failed({"import-zotero-export", Path("lib"), Path("export/Latin1.bib")}),
            Path("export/Latin1.bib") + " is not UTF-8 text, so nothing was imported");
  // An unchanged file list shows the failed import wrote nothing into the library.
  EXPECT_EQ(LibraryFiles(), before);
}

TEST_F(ZoteroImportCliTest, AFileFieldIsReadAsZoteroEscapesIt) {
  // Backslash-escaped colons and semicolons are literal characters. Parts that are absent, such as
  // the second file's description and media type, come out as empty strings.
  EXPECT_EQ(
      Run({"parse-zotero-file-field", R"(PDF:C\:\\Users\\Holger\\x.pdf:application/pdf;a\;b)"}).out,
      R"([{"description":"PDF","path":"C:\\Users\\Holger\\x.pdf","media_type":"application/pdf"},)"
      R"({"description":"","path":"a;b","media_type":""}])"
      "\n");
}

}  // namespace
}  // namespace vesk::core::testing
