/*
 * Tests the Zotero export import, from the parsing of the BibTeX file field up to files attached
 * in a real library. The pure functions come first, each driven by a table of cases:
 * split_escaped, parse_zotero_file_field and resolve_export_path. The fixture points
 * VESKCITE_STORE into a scratch folder, creates a library in lib and writes the export to
 * export/My.bib. It then runs import_zotero_export and reads the library state back to list each
 * work's attachment names. Those tests cover missing and non-regular files, shared citation keys,
 * a failing blob copy and exports that cannot be read.
 */
#include "vesk/cite/curation/zotero_import.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/platform/process.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

using Pieces = std::vector<std::string>;
using Lines = std::vector<std::string>;
using testing::WriteBytes;

TEST(ZoteroFileFieldTest, SplitKeepsOrDropsTheEscapesOfColonSemicolonAndBackslash) {
  // kept is expected with the third argument false, dropped with it true.
  struct Case {
    std::string text;
    char separator;
    Pieces kept;
    Pieces dropped;
  } cases[] = {
      {"a:b", ':', {"a", "b"}, {"a", "b"}},
      {R"(a\:b)", ':', {R"(a\:b)"}, {"a:b"}},
      {R"(a\;b;c)", ';', {R"(a\;b)", "c"}, {"a;b", "c"}},
      {R"(a\\:b)", ':', {R"(a\\)", "b"}, {R"(a\)", "b"}},
      // Any other backslash stays, and what follows it is read as usual.
      {R"(a\x:b)", ':', {R"(a\x)", "b"}, {R"(a\x)", "b"}},
      {R"(a\)", ':', {R"(a\)"}, {R"(a\)"}},
      {"", ';', {""}, {""}},
      {"a;", ';', {"a", ""}, {"a", ""}},
      {";", ';', {"", ""}, {"", ""}},
  };
  // Each case runs in both modes, and the text is streamed so a failure names its case.
  for (const Case& c : cases) {
    EXPECT_EQ(split_escaped(c.text, c.separator, false), c.kept) << c.text;
    EXPECT_EQ(split_escaped(c.text, c.separator, true), c.dropped) << c.text;
  }
}

// Entries split on unescaped semicolons, then on colons into label, path and type. One piece is a
// path alone and two are label and path. With more, the middle pieces are joined back, so
// PDF:C:\Users\me\a.pdf:application/pdf keeps its drive colon in the path. Parts are trimmed, and
// an entry whose path is empty gives no file at all.
TEST(ZoteroFileFieldTest, FilesPartsAndPathsAsZoteroWritesThem) {
  using Files = std::vector<ZoteroFile>;
  struct Case {
    std::string field;
    Files files;
  } cases[] = {
      {"Full Text PDF:files/12/Smith.pdf:application/pdf",
       {{"Full Text PDF", "files/12/Smith.pdf", "application/pdf"}}},
      // Zotero escapes the colon and the backslashes of a Windows path; a LaTeX
      // decoder would read "\Ho" as an accent.
      {R"(C\:\\Users\\Holger\\x.pdf)", {{"", R"(C:\Users\Holger\x.pdf)", ""}}},
      {R"(PDF:C:\Users\me\a.pdf:application/pdf)",
       {{"PDF", R"(C:\Users\me\a.pdf)", "application/pdf"}}},
      {"a.pdf;b.pdf", {{"", "a.pdf", ""}, {"", "b.pdf", ""}}},
      {R"(a\;b.pdf)", {{"", "a;b.pdf", ""}}},
      {R"(x\\;y)", {{"", R"(x\)", ""}, {"", "y", ""}}},
      {"Snapshot:files/3/page.html", {{"Snapshot", "files/3/page.html", ""}}},
      {"  Label : files/a b.pdf : application/pdf ;  other.pdf ",
       {{"Label", "files/a b.pdf", "application/pdf"}, {"", "other.pdf", ""}}},
      // What LaTeX would change stays as written.
      {"a--b  c{d}~e.pdf", {{"", "a--b  c{d}~e.pdf", ""}}},
      {" ; ;  ", {}},
      {"", {}},
      {"label:", {}},
      {"label: :application/pdf", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_zotero_file_field(c.field), c.files) << c.field;
}

// Relative paths are joined to the export folder and absolute ones are kept. ../other.pdf and
// files/../../x.pdf, which leave the folder, are refused, and so is files/.., which only names the
// folder itself; a/..b/x.pdf is an ordinary name. Paths opening with two slashes or backslashes,
// as shares and device paths do, are refused too.
TEST(ZoteroPathsTest, RelativePathsStayInTheExportAndSharesAreRefused) {
  const fs::path base = "/exports/My";
  struct Case {
    std::string written;
    std::optional<fs::path> resolved;
  } cases[] = {
      {"files/12/Smith.pdf", "/exports/My/files/12/Smith.pdf"},
      {"/home/me/Zotero/storage/AB12/x.pdf", "/home/me/Zotero/storage/AB12/x.pdf"},
      {"a/..b/x.pdf", "/exports/My/a/..b/x.pdf"},
      {"../other.pdf", std::nullopt},
      {"files/../../x.pdf", std::nullopt},
      {"files/..", std::nullopt},
      {R"(\\server\share\x.pdf)", std::nullopt},
      {R"(\\?\C:\x.pdf)", std::nullopt},
      {R"(\\.\pipe\x)", std::nullopt},
      {"//server/share/x.pdf", std::nullopt},
      {R"(\/server/x.pdf)", std::nullopt},
      // One relative name on this system.
      {R"(C:\Users\me\a.pdf)", "/exports/My/C:\\Users\\me\\a.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_export_path(base, c.written), c.resolved) << c.written;
  }
  // With an empty base a relative path comes back unchanged.
  EXPECT_EQ(resolve_export_path("", "x.pdf"), fs::path("x.pdf"));
}

// A library of this computer and an export folder beside it.
class ZoteroImportTest : public ::testing::Test {
 protected:
  // VESKCITE_STORE is pointed into the scratch folder before the library is made. If creation
  // fails, library_ stays default-constructed and the EXPECT marks the test failed.
  ZoteroImportTest() {
    env_.Set("VESKCITE_STORE", (dir_ / "store").string());
    auto created = create_library(dir_ / "lib");
    EXPECT_TRUE(created.ok());
    if (created) library_ = *created;
  }

  // Each call rewrites export/My.bib, so relative file names in the export are looked for under
  // dir_/export.
  fs::path Export(std::string_view bib) {
    WriteBytes(dir_ / "export" / "My.bib", bib);
    return dir_ / "export" / "My.bib";
  }
  void File(const fs::path& name, std::string_view bytes) { WriteBytes(dir_ / name, bytes); }
  // On failure the error text is printed and an empty result is returned instead of dereferencing
  // the error.
  ZoteroImportResult Import(const fs::path& bib) {
    auto result = import_zotero_export(library_, bib, 1700000000000);
    EXPECT_TRUE(result.ok()) << (result ? "" : result.error().text);
    return result ? std::move(*result) : ZoteroImportResult{};
  }
  LibraryState State() {
    auto loaded = load_library_state(library_);
    EXPECT_TRUE(loaded.ok());
    return loaded ? std::move(*loaded) : LibraryState{};
  }
  // The names of the files attached to the work whose `field` is `value`.
  Lines AttachedTo(const std::string& value, const std::string& field = "id") {
    LibraryState state = State();
    // The first work whose field equals value wins, so when several share a value only that work
    // is listed.
    for (const auto& [id, work] : state.works) {
      const auto held = entity_field(work, field);
      if (!held || *held != value) continue;
      Lines names;
      for (const AttachmentRow& row : list_attachments(library_, state, id)) {
        names.push_back(row.name);
      }
      return names;
    }
    // A work that is not found gives a one-line sentinel instead of an empty list, so it can never
    // match an expected empty attachment list.
    return {"no work " + value};
  }

  // Members are destroyed in reverse order, so the scratch folder outlives env_ and library_.
  testing::ScratchFolder dir_;
  testing::EnvironmentWithoutPlaces env_;
  Library library_;
};

// Of the seven entries only smith, semi and linked attach. plain and empty name no file, so they
// are neither attached nor missing.
TEST_F(ZoteroImportTest, AttachesTheFilesThatEntriesNameAndReportsTheMissingOnes) {
  File("export/files/12/Smith.pdf", "smith");
  File("export/a;b.pdf", "semicolon");
  File("other.pdf", "outside the export");
  File("elsewhere/linked.pdf", "linked");
  fs::create_directories(dir_ / "export/files/folder.pdf");
  // A FIFO named like a PDF. The import finishing shows it is not waited on as a file, and it is
  // reported missing.
  ASSERT_EQ(::mkfifo((dir_ / "export/files/pipe.pdf").c_str(), 0600), 0);
  // An absolute path outside the export is kept as written and attaches.
  const std::string linked = (dir_ / "elsewhere/linked.pdf").string();
  ZoteroImportResult result = Import(Export(
      "@article{smith, title = {On Things},\n"
      "  file = {Full Text PDF:files/12/Smith.pdf:application/pdf}}\n"
      "@misc{semi, file = {a\\;b.pdf}}\n"
      "@misc{linked, file = {Linked:" +
      linked +
      ":application/pdf}}\n"
      "@misc{outside, file = {../other.pdf;files/none.pdf}}\n"
      "@misc{odd, file = {files/pipe.pdf; files/folder.pdf ;\\\\\\\\server\\\\share\\\\x.pdf}}\n"
      "@misc{plain, title = {No files}}\n"
      "@misc{empty, file = { ; ; }}\n"));
  EXPECT_EQ(result.added, 7u);
  EXPECT_EQ(result.attached, 3u);
  // Missing lines are key: path in entry order, with the path as it reads once escapes are
  // dropped. ../other.pdf is refused by resolution and none.pdf does not exist. The FIFO and the
  // folder are not regular files, and the share path is refused.
  EXPECT_EQ(result.missing,
            (Lines{"outside: ../other.pdf", "outside: files/none.pdf", "odd: files/pipe.pdf",
                   "odd: files/folder.pdf", R"(odd: \\server\share\x.pdf)"}));
  EXPECT_EQ(result.problems, Lines{});
  EXPECT_EQ(AttachedTo("smith"), Lines{"Smith.pdf"});
  EXPECT_EQ(AttachedTo("semi"), Lines{"a;b.pdf"});
  EXPECT_EQ(AttachedTo("linked"), Lines{"linked.pdf"});
  EXPECT_EQ(AttachedTo("outside"), Lines{});
}

// The second k still counts as an added work, but its files go to the first k's work. The keyless
// entry gets a work of its own with an empty id, plus a problem on its line.
TEST_F(ZoteroImportTest, EntriesSharingAKeyAttachToTheFirstOnesWork) {
  File("export/a.pdf", "a");
  File("export/b.pdf", "b");
  ZoteroImportResult result =
      Import(Export("@misc{k, title = {First}, file = {a.pdf}}\n"
                    "@misc{k, title = {Second}, file = {b.pdf;a.pdf}}\n"
                    "@misc{, title = {Keyless}, file = {b.pdf}}\n"));
  EXPECT_EQ(result.added, 3u);
  // a.pdf is named twice for one work: counted twice, recorded once.
  EXPECT_EQ(result.attached, 4u);
  EXPECT_EQ(AttachedTo("First", "title"), (Lines{"a.pdf", "b.pdf"}));
  EXPECT_EQ(AttachedTo("Second", "title"), Lines{});
  // The keyless work is found by its empty id.
  EXPECT_EQ(AttachedTo(""), Lines{"b.pdf"});
  EXPECT_EQ(result.problems, Lines{R"(Problem { line: 3, what: "@misc with no citation key" })"});
}

// Only the copy of the first blob fails, so a.pdf becomes a problem and b.pdf still attaches. The
// unreadable field of k2 is a parse problem and is listed first.
TEST_F(ZoteroImportTest, AFileThatCannotBeAttachedIsAProblemAndTheImportGoesOn) {
  File("export/a.pdf", "a");
  File("export/b.pdf", "b");
  platform::FaultyFileSystem faulty;
  // The faulty file system replaces the real one until swap goes out of scope at the end of the
  // test.
  platform::ScopedFileSystem swap(faulty);
  faulty.fail(platform::FaultyFileSystem::Op::Create);  // the copy of the first blob
  // k2 has a field with no name, which the parser reports and skips.
  ZoteroImportResult result = Import(Export("@misc{k, file = {a.pdf;b.pdf}}\n@misc{k2, = {x}}"));
  EXPECT_EQ(result.attached, 1u);
  // The sentence says that it was the library's copy, not the export's file, that failed.
  const fs::path copy = dir_ / "lib/blobs" /
                        (".ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb.pdf." +
                         std::to_string(platform::process_id()) + ".part");
  // The copy is written under a temporary name, the blob name plus the process id and .part, and
  // that is the path the failure names.
  EXPECT_EQ(result.problems,
            (Lines{R"(Problem { line: 2, what: "a field in @misc{k2} that could not be read" })",
                   "k: a.pdf: " + copy.string() + ": Input/output error"}));
  EXPECT_EQ(AttachedTo("k"), Lines{"b.pdf"});
}

// Decoding would make "--" a dash, collapse the double space and read "\\Ho"
// as an accent, so these files would be missing although they are there.
TEST_F(ZoteroImportTest, PathsAreTakenFromTheFieldAsWrittenNotAsLatex) {
  File("export/a--b  c.pdf", "dashes");
  File("export/x\\Holger.pdf", "a backslash in the name");
  // The C++ escapes make the export read x\\Holger.pdf, and dropping the escape gives the file's
  // name x\Holger.pdf.
  ZoteroImportResult result = Import(Export("@misc{k, file = {a--b  c.pdf;x\\\\Holger.pdf}}\n"));
  EXPECT_EQ(result.missing, Lines{});
  EXPECT_EQ(result.attached, 2u);
  EXPECT_EQ(AttachedTo("k"), (Lines{"a--b  c.pdf", "x\\Holger.pdf"}));
}

// The import holds the library's lock, so a .bib that is a FIFO must fail, not wait.
TEST_F(ZoteroImportTest, AnExportThatCannotBeReadAsTextWritesNothing) {
  // Each case fails before anything is written. A lone byte \xe9 is not UTF-8, none.bib does not
  // exist, the FIFO is not regular, and the export folder is a directory.
  File("export/a.pdf", "a");
  const fs::path latin1 = Export("@misc{k, title = {Caf\xe9}, file = {a.pdf}}");
  ASSERT_EQ(::mkfifo((dir_ / "export/pipe.bib").c_str(), 0600), 0);
  struct Case {
    fs::path bib;
    std::string sentence;
  } cases[] = {
      {latin1, latin1.string() + " is not UTF-8 text, so nothing was imported"},
      {dir_ / "export/none.bib",
       (dir_ / "export/none.bib").string() + ": No such file or directory"},
      {dir_ / "export/pipe.bib", (dir_ / "export/pipe.bib").string() + ": Not a regular file"},
      {dir_ / "export", (dir_ / "export").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import_zotero_export(library_, c.bib, 1).error(), CiteError::io(c.sentence)) << c.bib;
  }
  // No work and no blobs folder show that a failed read leaves the library as it was.
  EXPECT_TRUE(State().works.empty());
  EXPECT_FALSE(fs::exists(dir_ / "lib/blobs"));
}

}  // namespace
}  // namespace vesk::cite
