/*
 * Tests the list_styles and format_citations commands through the fixture's dispatcher. AddWork
 * writes a default journal article, overridden field by field, straight into the library as one
 * batch. The tests cover the refusals, each entry's fields, how entries join into text and HTML,
 * and markup in a title arriving escaped.
 */
#include "vesk/app/commands/citation_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "vesk/cite/citing/styles.hpp"
#include "vesk/cite/store/batch.hpp"

namespace vesk::app {
namespace {

class CitationCommandsTest : public testing::CommandFixture {
 protected:
  // Writes one work of the given fields (a journal article by Lovelace, 1843,
  // unless they say otherwise) to the open library.
  void AddWork(const std::string& id, const Json& fields) {
    auto batch = cite::Batch::start(library_, 1'000'000);
    ASSERT_TRUE(batch);
    Json all = {{"type", "article-journal"},
                {"author", Json::array({{{"family", "Lovelace"}, {"given", "Ada"}}})},
                {"issued", {{"date-parts", Json::array({Json::array({1843})})}}},
                {"title", "Notes on the engine"}};
    // Given fields replace defaults of the same name, and new names are added.
    for (const auto& [name, value] : fields.items()) all[name] = value;
    // Each field becomes one kWork entry under id, and append writes them all together.
    for (const auto& [name, value] : all.items()) batch->add(cite::kWork, id, name, value);
    ASSERT_TRUE(batch->append(library_));
  }
};

// The window's list is the citation formatter's own table, row for row.
TEST_F(CitationCommandsTest, ListStylesIsTheFormattersTable) {
  auto styles = Run("list_styles");  // no library open
  ASSERT_TRUE(styles);
  // 32 rows in BUILTIN_STYLES order, each holding exactly id and name.
  ASSERT_EQ(styles->size(), 32u);
  EXPECT_EQ(write_lossy_json((*styles)[0]), R"({"id":"apa","name":"APA 7th edition"})");
  EXPECT_EQ((*styles)[4]["name"], "Cite Them Right 12th edition (Harvard)");
  for (std::size_t i = 0; i < cite::BUILTIN_STYLES.size(); ++i) {
    EXPECT_EQ((*styles)[i]["id"], cite::BUILTIN_STYLES[i].id);
    EXPECT_EQ((*styles)[i]["name"], cite::BUILTIN_STYLES[i].label);
    EXPECT_EQ((*styles)[i].size(), 2u);
  }
}

TEST_F(CitationCommandsTest, Refusals) {
  // Refusals come in this order: no open library, then an empty id list, then the first unknown id
  // in list order (W9 before W8), then the style name, which must match its case.
  EXPECT_EQ(Outcome("format_citations", {{"ids", Json::array()}, {"style", "apa"}}),
            "No library is open");
  OpenLibrary();
  AddWork("W1", {});
  EXPECT_EQ(Outcome("format_citations", {{"ids", Json::array()}, {"style", "apa"}}),
            "Choose at least one reference to cite");
  EXPECT_EQ(Outcome("format_citations", {{"ids", {"W1", "W9", "W8"}}, {"style", "apa"}}),
            "No record W9");
  EXPECT_EQ(Outcome("format_citations", {{"ids", {"W1"}}, {"style", "APA"}}),
            "No citation style \"APA\"");
}

TEST_F(CitationCommandsTest, OneWorkIsOneParagraph) {
  OpenLibrary();
  AddWork("W1", {{"deleted", true}});  // in the Trash, and still cited
  auto result = Run("format_citations", {{"ids", {"W1"}}, {"style", "apa"}});
  ASSERT_TRUE(result) << print_cite_error(result.error());
  ASSERT_EQ((*result)["entries"].size(), 1u);
  const OrderedJson& entry = (*result)["entries"][0];
  EXPECT_EQ(entry["id"], "W1");
  EXPECT_NE(entry["text"].get<std::string>().find("Lovelace"), std::string::npos);
  EXPECT_FALSE(entry["in_text"].get<std::string>().empty());
  // With one entry, text is that entry's text and html wraps its html in one paragraph.
  EXPECT_EQ((*result)["text"], entry["text"]);
  EXPECT_EQ((*result)["html"], "<p>" + entry["html"].get<std::string>() + "</p>");
  std::vector<std::string> keys;
  for (const auto& [key, value] : result->items()) keys.push_back(key);
  // Reply members come in a fixed order: entries, text, html.
  EXPECT_EQ(keys, (std::vector<std::string>{"entries", "text", "html"}));
}

TEST_F(CitationCommandsTest, EntriesAreJoinedByLineFeeds) {
  OpenLibrary();
  AddWork("W1", {});
  AddWork("W2", {{"author", Json::array({{{"family", "Babbage"}, {"given", "Charles"}}})},
                 {"title", "Passages"}});
  auto result = Run("format_citations", {{"ids", {"W1", "W2"}}, {"style", "apa"}});
  ASSERT_TRUE(result) << print_cite_error(result.error());
  const OrderedJson& entries = (*result)["entries"];
  ASSERT_EQ(entries.size(), 2u);
  const std::string first = entries[0]["text"], second = entries[1]["text"];
  // Entries are joined by one line feed in text, and the paragraphs likewise in html.
  EXPECT_EQ((*result)["text"], first + "\n" + second);
  EXPECT_EQ((*result)["html"], "<p>" + entries[0]["html"].get<std::string>() + "</p>\n<p>" +
                                   entries[1]["html"].get<std::string>() + "</p>");
}

// The clipboard's HTML wraps the formatter's HTML as it is, so field text must
// arrive escaped.
TEST_F(CitationCommandsTest, MarkupInATitleArrivesEscaped) {
  OpenLibrary();
  AddWork("W1", {{"title", "<img src=x onerror=alert(1)> & more"}});
  auto result = Run("format_citations", {{"ids", {"W1"}}, {"style", "apa"}});
  ASSERT_TRUE(result) << print_cite_error(result.error());
  const std::string html = (*result)["html"];
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << html;
  // The plain text keeps the markup as written.
  EXPECT_NE((*result)["text"].get<std::string>().find("<img src=x"), std::string::npos);
}

}  // namespace
}  // namespace vesk::app
