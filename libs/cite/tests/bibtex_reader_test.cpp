/*
 * Tests the BibTeX reader's contract. A problem prints as an escaped record. The reader first
 * yields raw entries, which conversion later decodes. Invalid UTF-8 becomes replacement
 * characters, and problems keep their source lines. parse_bibtex gives the same items as
 * converting each raw entry, and parse_bibtex_each streams those same items through a callback
 * before returning the problems.
 */
#include "vesk/cite/formats/bibtex_reader.hpp"

#include <gtest/gtest.h>

namespace vesk::cite {
namespace {

// The grammar's edge cases are a table run through vesk-core (its tests' data);
// these are the parts of the reader's contract that the command line does not show.

TEST(BibtexReaderTest, RecordFormEscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string what;
    const char* record;
  };
  const Case cases[] = {
      {"@misc with no body", R"(Problem { line: 3, what: "@misc with no body" })"},
      {"a \"q\" \\ b", R"(Problem { line: 3, what: "a \"q\" \\ b" })"},
      {"a\nb\r\tc", R"(Problem { line: 3, what: "a\nb\r\tc" })"},
      {std::string("\0\x01\x1f\x7f", 4) + "\xC2\x85",
       R"(Problem { line: 3, what: "\0\u{1}\u{1f}\u{7f}\u{85}" })"},
      {"é ' \xC2\xA0", "Problem { line: 3, what: \"é ' \xC2\xA0\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_problem({3, c.what}), c.record);
}

TEST(BibtexReaderTest, EntriesAsWrittenKeepFieldsBeforeDecoding) {
  // A duplicate key k1 still yields a third entry, and the @string definition is not an entry.
  constexpr std::string_view kText = R"(@string{dir = "C\:\\Users"}
@Misc{ k1 , File = dir # {\\me\\a.pdf:application/pdf}, Title = {T{\'e}}}
@article{k2}
@misc{k1, file = {x}}
)";
  auto read = read_bibtex_entries(kText);
  ASSERT_EQ(read.entries.size(), 3u);
  // The raw entry has lowercased type and field names and a trimmed key. The @string variable is
  // expanded and joined by "#", but braces and escapes stay undecoded.
  EXPECT_EQ(read.entries[0], (BibtexEntry{"misc",
                                          "k1",
                                          {{"file", R"(C\:\\Users\\me\\a.pdf:application/pdf)"},
                                           {"title", R"(T{\'e})"}}}));
  EXPECT_EQ(read.entries[1], (BibtexEntry{"article", "k2", {}}));
  auto parse = parse_bibtex(kText);
  ASSERT_EQ(parse.entries.size(), read.entries.size());
  for (std::size_t i = 0; i < read.entries.size(); ++i) {
    EXPECT_EQ(parse.entries[i], bibtex_entry_to_csl(read.entries[i]));
  }
  EXPECT_EQ(parse.entries[0]["title"], "Té");
}

TEST(BibtexReaderTest, InvalidUtf8ReadsAsReplacementCharacters) {
  // The byte \xFF and the truncated \xC3 each become U+FFFD, so the item can be written as JSON.
  // The unterminated "@misc{" still yields a second item.
  auto parse = parse_bibtex("@misc{k\xFF, title = {a\xC3}}\n@misc{");
  ASSERT_EQ(parse.entries.size(), 2u);
  EXPECT_EQ(parse.entries[0]["id"], "k\xEF\xBF\xBD");
  EXPECT_EQ(parse.entries[0]["title"], "a\xEF\xBF\xBD");
  EXPECT_TRUE(write_json(parse.entries[0]).ok());
  EXPECT_EQ(parse.problems, (std::vector<Problem>{{2, "@misc with no citation key"}}));
}

TEST(BibtexReaderTest, ProblemsAfterOneAnotherKeepTheirLines) {
  auto parse = parse_bibtex("@\n@x\n\n@y\n@misc{,}\n");
  EXPECT_EQ(parse.problems, (std::vector<Problem>{{1, "an @ with no entry type after it"},
                                                  {1, "@ with no body"},
                                                  {2, "@x with no body"},
                                                  {4, "@y with no body"},
                                                  {5, "@misc with no citation key"}}));
}

TEST(BibtexReaderTest, ItemsOneByOneAreTheItemsOfTheWholeParse) {
  const std::string text =
      "@string{j = {J}}\n@article{a, journal = j, title = {\\emph{A}}}\n@misc{,}\n"
      "@misc{b, title = }\n@book{c}";
  BibtexParse whole = parse_bibtex(text);
  std::vector<Json> items;
  std::vector<Problem> problems =
      parse_bibtex_each(text, [&](Json&& item) { items.push_back(std::move(item)); });
  EXPECT_EQ(items, whole.entries);
  EXPECT_EQ(problems, whole.problems);
  // Four items come from five "@" blocks, because @string is not an item. Entries with no key or a
  // missing value still produce items.
  EXPECT_EQ(items.size(), 4u);
}

}  // namespace
}  // namespace vesk::cite
