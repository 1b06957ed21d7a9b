/*
 * Tests the per-kind recent-document lists under a LOCALAPPDATA inside a scratch folder that also
 * holds a library folder and a markdown file. The tests cover the line format and title trimming,
 * refusal of a bad kind or path before anything is written, path canonicalization, and compaction.
 * Compaction happens only once the cite list exceeds 200 lines and keeps the 50 newest distinct
 * paths, oldest first. Further tests cover torn and non-UTF-8 lists, injected faults during the
 * rewrite, line splitting, and the line shapes the parser accepts.
 */
#include "vesk/suite/recent_documents.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::suite {
namespace {

namespace fs = std::filesystem;

// A local application-data folder of its own, a library folder and a file.
class RecentDocumentsTest : public ::testing::Test {
 protected:
  // The library is a folder and the paper a file, matching the rule that a "cite" entry must name
  // a folder and every other kind a file.
  RecentDocumentsTest() {
    environment_.Set("LOCALAPPDATA", dir_ / "local");
    fs::create_directories(Library());
    std::ofstream(Paper()) << "text";
  }

  fs::path Library() const { return dir_ / "My Library"; }
  fs::path Paper() const { return dir_ / "paper.md"; }
  fs::path List() const { return dir_ / "local" / "VeskOffice" / "recent" / "cite.jsonl"; }

  // Builds a cite entry with a fixed opened time and no line feed; callers add the "\n".
  static std::string Line(std::string_view path, std::string_view title = "t") {
    std::string out;
    serialize_recent_entry({"cite", std::string(path), std::string(title), "2024-01-02T03:04:05Z"},
                           out);
    return out;
  }
  void WriteList(const std::string& text) {
    fs::create_directories(List().parent_path());
    std::ofstream(List(), std::ios::binary) << text;
  }
  std::string ReadList() {
    std::ifstream in(List(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The paths of the list's entries, oldest first.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const std::string& line : read_recent_lines(List())) {
      auto entry = parse_recent_entry(line);
      // An unparseable line shows as "?", so the result has exactly one item per line.
      paths.push_back(entry ? entry->path : "?");
    }
    return paths;
  }
  void Record() { ASSERT_TRUE(record_recent_document("cite", Library(), "My Library").ok()); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(List().parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScratchFolder scratch_;
  // Canonicalizing the scratch path lets expected paths compare equal to canonical_path_text
  // output even when the scratch folder is reached through a link.
  fs::path dir_ = fs::canonical(scratch_.path());
  testing::ScopedEnvironment environment_;
};

TEST_F(RecentDocumentsTest, RecordingAppendsOneLineInDeclaredOrder) {
  // The title is trimmed at both ends, and the white space inside it, here two spaces, is kept.
  ASSERT_TRUE(record_recent_document("cite", Library(), " \t My  Library \xE2\x80\x83").ok());
  const std::string text = ReadList();
  // The path holds no character that means something in a regular expression.
  const std::regex line(
      R"(\{"app":"cite","path":")" + Library().string() +
      R"(","title":"My  Library","opened":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  // A title made only of white space becomes empty, and the "md" kind gets a list of its own,
  // md.jsonl.
  ASSERT_TRUE(record_recent_document("md", Paper(), "   ").ok());
  const fs::path md = List().parent_path() / "md.jsonl";
  auto entries = newest_distinct_recent(read_recent_lines(md), 50);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "");
}

TEST_F(RecentDocumentsTest, RefusesAnInvalidDocumentAndWritesNothing) {
  struct Case {
    const char* app;
    fs::path path;
  } cases[] = {
      {"cite", Paper()},   {"md", Library()},    {"cite", dir_ / "missing"},
      {"Cite", Library()}, {" cite", Library()}, {"docx", Paper()},
      {"", Paper()},
  };
  for (const Case& c : cases) {
    auto recorded = record_recent_document(c.app, c.path, "t");
    ASSERT_FALSE(recorded.ok()) << c.app << " " << c.path;
    EXPECT_EQ(print_cite_error(recorded.error()), "VeskOffice refused an invalid recent document");
  }
  // No folder appears, because the kind and path checks run before create_folders.
  EXPECT_FALSE(fs::exists(dir_ / "local"));
}

TEST_F(RecentDocumentsTest, NoLocalFolderIsSaidBeforeTheDocumentIsLookedAt) {
  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) environment_.Unset(name);
  // Both the kind and the path here are invalid too, yet the missing-folder message wins, because
  // the folder is looked up first.
  auto recorded = record_recent_document("docx", dir_ / "missing", "t");
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(print_cite_error(recorded.error()),
            "VeskOffice has no state directory for recent files");
}

TEST_F(RecentDocumentsTest, TwoSpellingsOfOneLibraryGiveOnePath) {
  fs::create_symlink(Library(), dir_ / "link");
  {
    testing::ScopedCurrentFolder in(dir_);
    // A relative name resolves against the current folder, just as the link and the ".." spelling
    // below resolve to the library itself.
    EXPECT_EQ(canonical_path_text("My Library"), Library().string());
  }
  EXPECT_EQ(canonical_path_text(dir_ / "link"), Library().string());
  EXPECT_EQ(canonical_path_text(Library() / ".." / "My Library"), Library().string());
  // What does not resolve stays as given, made valid text.
  EXPECT_EQ(canonical_path_text("missing/\xFF"), "missing/\xEF\xBF\xBD");
}

TEST_F(RecentDocumentsTest, ListIsRewrittenOnlyPast200Lines) {
  std::string text;
  for (int i = 0; i < 199; ++i) text += Line("/p" + std::to_string(i)) + "\n";
  WriteList(text);
  // 199 lines plus this one make 200, which is not more than the limit, so the list is left as it
  // is.
  Record();
  EXPECT_EQ(read_recent_lines(List()).size(), 200u);  // left alone
  // The 201st line triggers the rewrite. Reading from the newest line, the library is kept, its
  // older line is skipped as a duplicate, and /p198 down to /p150 fill the other 49 places.
  Record();
  auto paths = Paths();
  ASSERT_EQ(paths.size(), 50u);
  // The library's two lines make one entry, the newest; before it the 49 newest others.
  EXPECT_EQ(paths.back(), Library().string());
  EXPECT_EQ(paths.front(), "/p150");
  EXPECT_EQ(paths[48], "/p198");
  // Only cite.jsonl remains, so the ".part" neighbour was renamed away.
  EXPECT_EQ(Names(), std::vector<std::string>{"cite.jsonl"});
}

TEST_F(RecentDocumentsTest, RewriteKeepsEachPathsNewestLineInItsPlace) {
  // A, B, A oldest first, after 198 lines that are no entries.
  const std::string a = Library().string();
  std::string text;
  // Each pass adds an empty line and a "not json" line, making 198 lines that parse as no entry.
  for (int i = 0; i < 99; ++i) text += "\nnot json\n";
  text += Line(a) + "\n" + Line("/b") + "\n";
  WriteList(text);
  Record();
  // Reading newest first gives A (new), then B, then the old A as a duplicate. The kept entries
  // are written oldest first, so B now comes before A.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/b", a}));
}

TEST_F(RecentDocumentsTest, SixtyPathsLeaveTheFiftyNewest) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += Line("/p" + std::to_string(i % 60)) + "\n";
  WriteList(text);
  // 200 lines plus the library's makes 201, so this rewrites. The library takes one of the 50
  // places, leaving 49 for the newest distinct paths.
  Record();
  auto paths = Paths();
  ASSERT_EQ(paths.size(), 50u);
  // Lines 151..199 hold /p31../p59 and /p0../p19: their newest lines, in order.
  std::vector<std::string> expected;
  for (int i = 151; i < 200; ++i) expected.push_back("/p" + std::to_string(i % 60));
  expected.push_back(Library().string());
  EXPECT_EQ(paths, expected);
}

TEST_F(RecentDocumentsTest, ListThatIsNotUtf8IsAppendedToButNeverRewritten) {
  std::string text = "\xFF\n";
  for (int i = 0; i < 200; ++i) text += Line("/p" + std::to_string(i)) + "\n";
  WriteList(text);
  // read_recent_lines gives nothing for a list that is not UTF-8, so the count never passes 200
  // and no rewrite happens, but the append still takes place.
  Record();
  const std::string after = ReadList();
  EXPECT_TRUE(after.starts_with(text));
  // The 202 line feeds are the first line's, the 200 entries', and the newly appended one.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 202);
}

TEST_F(RecentDocumentsTest, AppendAfterATornLineStartsALineOfItsOwn) {
  WriteList(Line("/a") + "\n{\"app\":\"ci");
  // The old list ends without a line feed, so the append's first byte is one, which keeps the torn
  // text as a line of its own.
  Record();
  auto lines = read_recent_lines(List());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "{\"app\":\"ci");
  EXPECT_EQ(parse_recent_entry(lines[2])->path, Library().string());
}

TEST_F(RecentDocumentsTest, FailedRewriteKeepsTheListWithTheNewLine) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += Line("/p" + std::to_string(i)) + "\n";
  WriteList(text);
  using Op = platform::FaultyFileSystem::Op;
  // Each fault hits the rewrite: the append before it writes once and never flushes.
  const std::pair<Op, int> faults[] = {
      {Op::Create, 1}, {Op::Write, 2}, {Op::Sync, 1}, {Op::Rename, 1}};
  // Each pass appends its line before the rewrite fails. Write fails on the second write because
  // the append's write is the first.
  for (auto [op, nth] : faults) {
    platform::FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    faulty.fail(op, nth);
    auto recorded = record_recent_document("cite", Library(), "My Library");
    ASSERT_FALSE(recorded.ok()) << static_cast<int>(op);
    EXPECT_EQ(print_cite_error(recorded.error()), "Input/output error");
    EXPECT_EQ(Paths().back(), Library().string());
    // No ".part" file survives any of the four faults.
    EXPECT_EQ(Names(), std::vector<std::string>{"cite.jsonl"});
  }
  // The 200 lines plus one appended per failed pass make 204.
  EXPECT_EQ(read_recent_lines(List()).size(), 204u);
  Record();
  // A fault-free record makes 205 lines, which rewrites the list down to 50 entries.
  EXPECT_EQ(read_recent_lines(List()).size(), 50u);
}

TEST_F(RecentDocumentsTest, LinesAreCutAtLineFeeds) {
  WriteList("a\r\nb\n\nc\rd\ne");
  // Only '\n' splits lines. A '\r' is cut only when it sits right before a '\n', an empty line in
  // the middle is kept, and text with no final line feed still forms a last line.
  EXPECT_EQ(read_recent_lines(List()), (std::vector<std::string>{"a", "b", "", "c\rd", "e"}));
  WriteList("a\n");
  // A final line feed adds no empty last line, and a missing file gives no lines at all.
  EXPECT_EQ(read_recent_lines(List()), std::vector<std::string>{"a"});
  EXPECT_EQ(read_recent_lines(dir_ / "missing"), std::vector<std::string>{});
}

TEST(RecentEntryTest, OnlyAnObjectOfFourStringsOrAnArrayOfFourIsAnEntry) {
  const RecentEntry e{"cite", "/p", "T", "2024-01-02T03:04:05Z"};
  // An object needs all four members as strings, in any order and with extra members allowed. An
  // array needs exactly four strings. White space may surround either, but a repeated member, a
  // null, trailing text or a leading byte-order mark rejects the line.
  struct Case {
    const char* line;
    std::optional<RecentEntry> entry;
  } cases[] = {
      {R"({"app":"cite","path":"/p","title":"T","opened":"2024-01-02T03:04:05Z"})", e},
      {R"( {"opened":"2024-01-02T03:04:05Z","title":"T","path":"/p","app":"cite","x":[1]} )", e},
      {R"(["cite","/p","T","2024-01-02T03:04:05Z"])", e},
      {"\t[\"cite\",\"/p\",\"T\",\"2024-01-02T03:04:05Z\"]\r", e},
      {R"(["cite","/p","T"])", std::nullopt},
      {R"(["cite","/p","T","o","x"])", std::nullopt},
      {R"(["cite","/p","T",5])", std::nullopt},
      {R"({"app":"cite","path":"/p","path":"/q","title":"T","opened":"o"})", std::nullopt},
      {R"({"app":"cite","path":"/p","title":"T"})", std::nullopt},
      {R"({"app":"cite","path":"/p","title":null,"opened":"o"})", std::nullopt},
      {R"({"app":"cite","path":"/p","title":"T","opened":"o"} x)", std::nullopt},
      {"\xEF\xBB\xBF[\"cite\",\"/p\",\"T\",\"o\"]", std::nullopt},
      {"\"cite\"", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_recent_entry(c.line), c.entry) << c.line;
}

TEST(RecentEntryTest, WritingEscapesOnlyWhatJsonRequires) {
  std::string out;
  serialize_recent_entry({"cite", "C:\\Lib \"x\"", "\b\t\n\f\r\x01\x1F\x7F\xC3\xA9/", "o"}, out);
  EXPECT_EQ(out,
            "{\"app\":\"cite\",\"path\":\"C:\\\\Lib \\\"x\\\"\",\"title\":"
            "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7F\xC3\xA9/\",\"opened\":\"o\"}");
  // Parsing the written line gives back the same entry.
  EXPECT_EQ(parse_recent_entry(out),
            (RecentEntry{"cite", "C:\\Lib \"x\"", "\b\t\n\f\r\x01\x1F\x7F\xC3\xA9/", "o"}));
}

}  // namespace
}  // namespace vesk::suite
