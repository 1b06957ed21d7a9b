/*
 * Checks the citation renderer end to end, from converting single CSL values and building engine
 * items, through HTML escaping and tidying of bibliography entries, to whole bibliographies from
 * `format_with_style`. Works come either from JSON fixtures under `VESK_TEST_DATA` or from inline
 * CSL text, and each becomes a `RenderItem` pairing the caller's id with its CSL object.
 * `format_ok` and `format_error` record a test failure when the result is not the kind expected,
 * then return an empty value so the test can go on to its own checks. Most tests use
 * `builtin_archive()`; some copy it and replace one style to force a failure.
 */
#include "vesk/cite/citing/render.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::cite {
namespace {

// Parses JSON text and records a non-fatal failure when it does not parse, returning an empty
// `Json` so the calling test keeps running.
Json json(const std::string& text) {
  auto parsed = read_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// The works of a fixture file: a JSON array of CSL-JSON objects with ids.
std::vector<RenderItem> works_from(const std::string& name) {
  // A missing fixture gives empty text, which `json` then reports as a parse failure naming the
  // text.
  std::ifstream in(std::string(VESK_TEST_DATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<RenderItem> works;
  // Each object's own "id" becomes the work's id, and the whole object stays as its CSL data.
  for (const Json& csl : json(text.str())) works.push_back({csl["id"].get<std::string>(), csl});
  return works;
}

// The caller's id is kept apart from the CSL text, so a test can give an object whose "id" member
// differs from the id of the work, or has none.
RenderItem work(std::string id, const std::string& csl) { return {std::move(id), json(csl)}; }

// On failure the printed error is part of the message, and the empty vector lets a later size
// check report the mismatch instead of crashing.
std::vector<FormattedEntry> format_ok(const std::vector<RenderItem>& works, std::string_view style,
                                      const CslArchive& archive = builtin_archive()) {
  auto rows = format_with_style(works, style, archive);
  EXPECT_TRUE(rows) << style << ": " << print_cite_error(rows.error());
  return rows ? *rows : std::vector<FormattedEntry>();
}

// Returns the printed error; an unexpected success gives an empty string, so the caller's
// comparison fails as well.
std::string format_error(const std::vector<RenderItem>& works, std::string_view style,
                         const CslArchive& archive = builtin_archive()) {
  auto rows = format_with_style(works, style, archive);
  EXPECT_FALSE(rows) << style;
  return rows ? std::string() : print_cite_error(rows.error());
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Only a list made wholly of strings is joined with ", " (["a","b"] becomes "a, b"); lists of
// objects, mixed lists, scalars, null and date objects pass through unchanged.
TEST(RenderTest, ValuesForTheEngine) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["a","b"])", R"("a, b")"},
      {R"(["978-3-16-148410-0"])", R"("978-3-16-148410-0")"},
      {R"([{"family":"Smith"}])", R"([{"family":"Smith"}])"},
      {R"(["a",1])", R"(["a",1])"},
      {R"("t")", R"("t")"},
      {"3", "3"},
      {"null", "null"},
      {"true", "true"},
      {R"({"date-parts":[[2020]]})", R"({"date-parts":[[2020]]})"},
  };
  for (const auto& [value, expected] : cases) {
    auto converted = csl_value_for_engine(json(value));
    ASSERT_TRUE(converted) << value;
    EXPECT_EQ(*converted, json(expected)) << value;
  }
  // An empty list has no engine value at all.
  EXPECT_FALSE(csl_value_for_engine(json("[]")));
}

TEST(RenderTest, EngineItemsTakeTheWorksIdAndConvertedValues) {
  // The result takes the work's id "W1", not the object's "other", and keeps neither the empty
  // author list nor the "deleted" member.
  auto item = work_to_engine_item(
      work("W1", R"({"id":"other","title":"T","keyword":["a","b"],"author":[],"deleted":false})"));
  ASSERT_TRUE(item) << print_cite_error(item.error());
  EXPECT_EQ(*item, json(R"({"id":"W1","title":"T","keyword":"a, b"})"));

  // A list of texts as names becomes one text, which is no list of names.
  auto refused = work_to_engine_item(work("W1", R"({"author":["Smith"]})"));
  // ["Smith"] as author would be joined into the text "Smith", so the item is refused with an
  // error naming the work's id and the field.
  ASSERT_FALSE(refused);
  EXPECT_EQ(print_cite_error(refused.error()), "Cannot format W1: author is not a list of names");
  // CSL data that is not an object is refused before any field is looked at.
  auto not_object = work_to_engine_item(work("W2", R"(["x"])"));
  ASSERT_FALSE(not_object);
  EXPECT_EQ(print_cite_error(not_object.error()), "Cannot format W2: the item is not an object");
}

TEST(RenderTest, EscapesExactlyFourCharacters) {
  // Only &, <, > and the double quote are escaped; the apostrophe is left as it is.
  EXPECT_EQ(escape_html(R"(A & B <C> "q" it's)"), "A &amp; B &lt;C&gt; &quot;q&quot; it's");
  // Existing entities are not recognised, so "&amp;" is escaped a second time.
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  // Non-ASCII characters such as ï and the en dash pass through byte for byte.
  EXPECT_EQ(escape_html("naïve – ok"), "naïve – ok");
}

TEST(RenderTest, BibliographyEntriesAreWrittenAndTidied) {
  struct Case {
    BibliographyEntry entry;
    OutputFormat format;
    const char* expected;
  };
  // Tidying drops a comma before ")" or ".", so "Smith,,. A,,)" becomes "Smith. A)"; whitespace at
  // either end, including no-break space and ideographic space, is trimmed and runs of spaces
  // become one. A label is trimmed and joined to the content by one space in text ("1. " and " J.
  // Smith. " give "1. J. Smith."), and wrapped in margin and inline spans in HTML.
  const Case cases[] = {
      {{"W1", std::nullopt, "Smith (2020,)."}, OutputFormat::Text, "Smith (2020)."},
      {{"W1", std::nullopt, "Smith,,. A,,)"}, OutputFormat::Text, "Smith. A)"},
      {{"W1", std::nullopt, " \u00a0Smith    2020.\u3000"}, OutputFormat::Text, "Smith 2020."},
      {{"W1", "[1]", "J. Smith."}, OutputFormat::Text, "[1] J. Smith."},
      {{"W1", "1. ", " J. Smith. "}, OutputFormat::Text, "1. J. Smith."},
      {{"W1", "[1]", "J. Smith."},
       OutputFormat::Html,
       "<span class=\"csl-left-margin\">[1]</span><span class=\"csl-right-inline\">J. Smith."
       "</span>"},
      {{"W1", std::nullopt, "  <i>T</i>,.  "}, OutputFormat::Html, "<i>T</i>."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_bibliography_entry(c.entry, c.format), c.expected) << c.entry.content;
}

TEST(RenderTest, ApaEscapesHtmlButNotText) {
  // The first fixture work has the title "A & B <C>" and the second has "<377::AID-JCC1>" in its
  // data, so both show whether HTML escapes them while text keeps the raw characters.
  auto rows = format_ok(works_from("two-works.json"), "apa");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "W1");
  EXPECT_TRUE(contains(rows[0].text, "A & B <C>")) << rows[0].text;
  EXPECT_TRUE(contains(rows[0].html, "A &amp; B &lt;C&gt;")) << rows[0].html;
  EXPECT_TRUE(contains(rows[1].html, "&lt;377::AID-JCC1&gt;")) << rows[1].html;
  EXPECT_TRUE(contains(rows[1].text, "<377::AID-JCC1>")) << rows[1].text;
  // citeproc makes the apostrophe typographic; it is never an entity.
  EXPECT_TRUE(contains(rows[1].html, "rat’s")) << rows[1].html;
  for (const auto& row : rows) {
    for (const std::string* text : {&row.text, &row.html, &row.in_text}) {
      // Neither numeric entities, a capitalised entity, double escaping nor a wrapping div may
      // appear in any of the three forms.
      for (std::string_view bad : {"&#38;", "&#60;", "&#39;", "&Quot;", "&amp;amp;", "<div"})
        EXPECT_FALSE(contains(*text, bad)) << *text;
    }
  }
  // Both are Smith 2020, so disambiguation tells them apart.
  EXPECT_EQ(rows[0].in_text, "(Smith, 2020a)");
  // The "a" and "b" follow the order of the rows, which is also the order of the works in the
  // fixture.
  EXPECT_EQ(rows[1].in_text, "(Smith, 2020b)");
}

TEST(RenderTest, StyleTextIsEscapedInHtmlToo) {
  // The "&" that APA puts between two authors comes from the style, not the data, yet is still
  // escaped in HTML; the in-text form keeps it raw.
  auto rows =
      format_ok({work("W1", R"({"type":"book","title":"T","issued":{"date-parts":[[2020]]},)"
                            R"("author":[{"family":"Smith"},{"family":"Doe"}]})")},
                "apa");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].in_text, "(Smith & Doe, 2020)");
  EXPECT_TRUE(contains(rows[0].html, "Smith, &amp; Doe")) << rows[0].html;
}

TEST(RenderTest, RichTextTagsInFieldsAreMarkup) {
  // <i> and <sup> in a field stay markup in HTML and are dropped from text, while a "<" that opens
  // no tag is escaped in HTML and kept in text.
  auto rows = format_ok(
      {work("W1", R"({"type":"article-journal","title":"On <i>Homo</i> x<sup>2</sup> and a<b",)"
                  R"("author":[{"family":"Smith"}],"issued":{"date-parts":[[2020]]}})")},
      "ieee");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(contains(rows[0].html, "<i>Homo</i>")) << rows[0].html;
  EXPECT_TRUE(contains(rows[0].html, "x<sup>2</sup>")) << rows[0].html;
  EXPECT_TRUE(contains(rows[0].html, "a&lt;b")) << rows[0].html;
  EXPECT_TRUE(contains(rows[0].text, "On Homo x2 and a<b")) << rows[0].text;
}

TEST(RenderTest, NumberedStyleSplitsTheFirstField) {
  auto works = works_from("two-works.json");
  // Swapped so the works are given as W2 then W1; IEEE numbers them in that order, not by author
  // or title.
  std::swap(works[0], works[1]);
  auto rows = format_ok(works, "ieee");
  ASSERT_EQ(rows.size(), 2u);
  const char* numbers[] = {"[1]", "[2]"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, works[i].id);  // numbered in the order given
    EXPECT_EQ(rows[i].in_text, numbers[i]);
    EXPECT_TRUE(rows[i].text.starts_with(numbers[i] + std::string(" "))) << rows[i].text;
    EXPECT_TRUE(rows[i].html.starts_with("<span class=\"csl-left-margin\">" +
                                         std::string(numbers[i]) +
                                         "</span><span class=\"csl-right-inline\">"))
        << rows[i].html;
    EXPECT_TRUE(rows[i].html.ends_with("</span>")) << rows[i].html;
  }
}

// Styles whose layouts place margin displays themselves.
TEST(RenderTest, ExplicitDisplaysAreWrittenInline) {
  // Only the first fixture work is kept.
  auto works = works_from("two-works.json");
  works.resize(1);
  // This style puts the year in the margin itself, so the margin span sits after the author
  // instead of opening the entry.
  auto aaa = format_ok(works, "american-anthropological-association");
  ASSERT_EQ(aaa.size(), 1u);
  EXPECT_EQ(aaa[0].text, "Smith, John 2020 A & B <C>. Journal of Things 3: 1–10.");
  EXPECT_EQ(aaa[0].html,
            "Smith, John<span class=\"csl-left-margin\"> 2020</span>"
            "<span class=\"csl-right-inline\">A &amp; B &lt;C&gt;. Journal of Things 3: 1–10."
            "</span>");

  auto numeric = format_ok(works, "iso-690-numeric");
  ASSERT_EQ(numeric.size(), 1u);
  EXPECT_EQ(numeric[0].text,
            "1. SMITH, John. A & B <C>. Journal of Things. 2020. Vol.\u00a03, "
            "p.\u00a01–10.");
  // The HTML keeps the space the style leaves after the last field inside the inline span, though
  // the text form loses it.
  EXPECT_EQ(numeric[0].html,
            "<span class=\"csl-left-margin\">1. </span><span class=\"csl-right-inline\">SMITH, "
            "John. A &amp; B &lt;C&gt;. <i>Journal of Things</i>. 2020. Vol.\u00a03, "
            "p.\u00a01–10. </span>");

  auto author_date = format_ok(works, "iso-690-author-date");
  ASSERT_EQ(author_date.size(), 1u);
  EXPECT_EQ(author_date[0].html,
            "SMITH, John, 2020. A &amp; B &lt;C&gt;. <i>Journal of Things</i>. 2020. "
            "Vol.\u00a03, p.\u00a01–10.");
}

TEST(RenderTest, RowsFollowTheBibliographyOrder) {
  // APA sorts by author, so "Abel" comes first whatever the input order, and the object's own
  // "ignored" id does not replace the caller's "A"; with no issued date the citation reads "n.d.".
  auto rows = format_ok(
      {work("Z", R"({"type":"book","title":"Zed","author":[{"family":"Zorn"}]})"),
       work("A", R"({"id":"ignored","type":"book","title":"Abe","author":[{"family":"Abel"}]})")},
      "apa");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "A");
  EXPECT_TRUE(rows[0].text.starts_with("Abel")) << rows[0].text;
  EXPECT_EQ(rows[0].in_text, "(Abel, n.d.)");
  EXPECT_EQ(rows[1].id, "Z");
  EXPECT_EQ(rows[1].in_text, "(Zorn, n.d.)");
}

TEST(RenderTest, WorkCitedTwiceGetsOneRow) {
  auto works = works_from("two-works.json");
  // Citing the first work again still yields one row per distinct work, and the note style gives a
  // short author-and-title citation.
  works.push_back(works[0]);
  auto rows = format_ok(works, "chicago-notes");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].in_text, "Smith, “A & B <C>.”");
  EXPECT_EQ(rows[1].in_text, "Smith, “Pathways of the Rat’s Liver.”");
}

// No works gives an empty list, not an error.
TEST(RenderTest, NothingToCiteGivesNoRows) { EXPECT_TRUE(format_ok({}, "ieee").empty()); }

TEST(RenderTest, AliasesRenderAsTheirStyle) {
  auto works = works_from("two-works.json");
  auto harvard = format_ok(works, "elsevier-harvard");
  // Both names must give exactly the rows of the style they stand for, in all three forms.
  for (std::string_view alias : {"journal-of-hydrology", "environmental-modelling-and-software"}) {
    auto rows = format_ok(works, alias);
    ASSERT_EQ(rows.size(), harvard.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].text, harvard[i].text);
      EXPECT_EQ(rows[i].html, harvard[i].html);
      EXPECT_EQ(rows[i].in_text, harvard[i].in_text);
    }
  }
}

TEST(RenderTest, FailuresNameTheCallersIdsAndStopTheRendering) {
  auto works = works_from("two-works.json");
  // Style names are matched with their case as given, so "APA" is not found.
  EXPECT_EQ(format_error(works, "APA"), "No citation style \"APA\"");
  // Both W9 (inserted second) and W10 (appended) are bad, but only W9 is named: the first failing
  // work in input order stops the rendering.
  works.insert(works.begin() + 1, work("W9", R"({"title":"T","issued":"2020"})"));
  works.push_back(work("W10", R"({"author":"Smith"})"));
  EXPECT_EQ(format_error(works, "apa"), "Cannot format W9: issued is not a date");

  // An empty archive with a dependent style whose parent is not present fails with its own
  // message.
  CslArchive archive;
  std::string dependent = R"(<style class="in-text"><info><link rel="independent-parent")"
                          R"( href="x"/></info></style>)";
  archive.styles.emplace("apa", dependent);
  EXPECT_EQ(format_error(works, "apa", archive), "Citation style \"apa\" needs a parent style");
}

TEST(RenderTest, StyleWithoutBibliographyFails) {
  CslArchive archive = builtin_archive();
  // This style has a citation layout but no bibliography element.
  std::string no_bibliography =
      R"(<style xmlns="http://purl.org/net/xbiblio/csl" class="note" version="1.0">)"
      R"(<info><id>x</id><title>x</title><updated>2020-01-01T00:00:00+00:00</updated></info>)"
      R"(<citation><layout><text variable="title"/></layout></citation></style>)";
  archive.styles["chicago-notes"] = no_bibliography;
  EXPECT_EQ(format_error(works_from("two-works.json"), "chicago-notes", archive),
            "Citation style \"chicago-notes\" has no bibliography");
}

TEST(RenderTest, ProcessorFailuresBecomeOneSentence) {
  CslArchive archive = builtin_archive();
  // Unparsable style XML makes the processor itself fail, and that failure is wrapped into one
  // sentence.
  archive.styles["apa"] = "<style>garbage";
  std::string error = format_error(works_from("two-works.json"), "apa", archive);
  EXPECT_TRUE(error.starts_with("Cannot format the citations: ")) << error;
  // The context that threw renders the next request as usual.
  EXPECT_EQ(format_ok(works_from("two-works.json"), "apa").size(), 2u);
}

TEST(RenderTest, NoPrintedFormIsEmptyText) {
  // Work A has one empty name and no title, so it has nothing to print.
  std::vector<RenderItem> works = {work("A", R"({"author":[{}]})"),
                                   work("B", R"({"type":"book","title":"B"})")};
  for (std::string_view style : {"modern-language-association", "ieee", "apa"}) {
    for (const auto& row : format_ok(works, style)) {
      for (const std::string* text : {&row.text, &row.html, &row.in_text}) {
        EXPECT_FALSE(contains(*text, "NO_PRINTED_FORM")) << style << ": " << *text;
        EXPECT_FALSE(contains(*text, "CSL STYLE ERROR")) << style << ": " << *text;
      }
    }
  }
  auto mla = format_ok(works, "modern-language-association");
  // MLA leaves A out, so only B has a row.
  ASSERT_EQ(mla.size(), 1u);  // an entry with nothing to print is left out
  EXPECT_EQ(mla[0].id, "B");
  EXPECT_EQ(mla[0].in_text, "(B)");
}

TEST(RenderTest, CallsFromManyThreadsGetTheirOwnResults) {
  auto works = works_from("two-works.json");
  std::vector<std::string_view> styles = {"apa", "ieee", "chicago-notes", "nature", "bmj", "cell"};
  std::vector<std::vector<FormattedEntry>> alone;
  // Each style is first formatted alone, to give the results that the concurrent calls must match.
  for (auto style : styles) alone.push_back(format_ok(works, style));
  std::vector<std::future<std::vector<FormattedEntry>>> together;
  for (auto style : styles)
    together.push_back(
        std::async(std::launch::async, [&, style] { return format_ok(works, style); }));
  for (std::size_t i = 0; i < together.size(); ++i) {
    auto rows = together[i].get();
    const auto& expected = alone[i % styles.size()];
    ASSERT_EQ(rows.size(), expected.size()) << styles[i % styles.size()];
    for (std::size_t j = 0; j < rows.size(); ++j) {
      EXPECT_EQ(rows[j].text, expected[j].text);
      EXPECT_EQ(rows[j].html, expected[j].html);
      EXPECT_EQ(rows[j].in_text, expected[j].in_text);
    }
  }
}

// Every built-in style over the 92 entries of biblatex's examples.
TEST(RenderTest, EveryStyleFormatsTheBiblatexExamples) {
  // The fixture must hold all 92 examples, or the coverage check below means less.
  auto works = works_from("biblatex-examples.json");
  ASSERT_EQ(works.size(), 92u);
  std::vector<std::future<Result<std::vector<FormattedEntry>>>> calls;
  for (const auto& style : BUILTIN_STYLES)
    calls.push_back(std::async(std::launch::async,
                               [&, id = style.id] { return format_with_style(works, id); }));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string_view style = BUILTIN_STYLES[i].id;
    auto rows = calls[i].get();
    ASSERT_TRUE(rows) << style << ": " << print_cite_error(rows.error());
    // The two sets carry nothing but an annotation; styles that print no
    // number leave such entries out.
    std::set<std::string> missing;
    for (const auto& w : works) missing.insert(w.id);
    // `erase` returns 1 only for an id not yet seen, so every row must be a known work and no work
    // may get two rows.
    for (const auto& row : *rows) EXPECT_EQ(missing.erase(row.id), 1u) << style << " " << row.id;
    // Only these two may be left out; any other id still in the set fails the check below.
    missing.erase("set");
    missing.erase("stdmodel");
    EXPECT_TRUE(missing.empty()) << style << " lacks " << *missing.begin();
    for (const auto& row : *rows) {
      for (const std::string* text : {&row.text, &row.html}) {
        // Neither processor markers nor leftover punctuation like ",)" or ",." nor a double space
        // may appear in text or HTML.
        for (std::string_view bad : {"[NO_PRINTED_FORM]", "[CSL STYLE ERROR", ",)", ",.", "  "})
          EXPECT_FALSE(contains(*text, bad)) << style << " " << row.id << ": " << *text;
      }
      // Every entry that has a row must also have an in-text citation.
      EXPECT_FALSE(row.in_text.empty()) << style << " " << row.id;
    }
  }
}

}  // namespace
}  // namespace vesk::cite
