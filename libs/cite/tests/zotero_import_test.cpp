#include "vesk/cite/zotero_import.hpp"

#include <gtest/gtest.h>

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

using Pieces = std::vector<std::string>;

TEST(ZoteroFileFieldTest, SplitKeepsOrDropsTheEscapesOfColonSemicolonAndBackslash) {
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
  for (const Case& c : cases) {
    EXPECT_EQ(split_escaped(c.text, c.separator, false), c.kept) << c.text;
    EXPECT_EQ(split_escaped(c.text, c.separator, true), c.dropped) << c.text;
  }
}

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
  EXPECT_EQ(resolve_export_path("", "x.pdf"), fs::path("x.pdf"));
}

}  // namespace
}  // namespace vesk::cite
