/*
 * Tests the rendering of a document's citation groups against a small replayed library. Requests
 * are read into groups of cited works, and each located form has its locator, prefix and suffix
 * trimmed. render_citations then looks each id up in the library first and the document's own
 * items second, renders found groups and leaves the others as null, and collects ids not held live
 * in the library into missing. place_affixes puts prefixes and suffixes around a rendered
 * citation. render_ok shares one LibraryState built on its first call, while render_error replays
 * a fresh one each time. The last tests check concurrent renderings and the reply JSON's key
 * order.
 */
#include "vesk/cite/citing/document_citations.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "vesk/testing/log_entries.hpp"

namespace vesk::cite {
namespace {

using namespace testing;

// Parses text; on a parse failure it records a test failure naming the text and returns a default
// Json, so the test runs on and fails at its own checks.
Json json(const std::string& text) {
  auto parsed = read_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// Four entries for one work, all at the same ms: type, title, a one-name author list and a
// year-only issued date. For example, book(1, "A", "Alpha", "Able", 2001) gives author
// [{"family":"Able"}] and issued {"date-parts":[[2001]]}.
std::vector<Entry> book(std::uint64_t ms, const std::string& id, const std::string& title,
                        const std::string& family, int year) {
  return {work(ms, id, "type", "book"), work(ms, id, "title", title),
          work(ms, id, "author", json(R"([{"family":")" + family + R"("}])")),
          work(ms, id, "issued", json("{\"date-parts\":[[" + std::to_string(year) + "]]}"))};
}

// Able's and Baker's books; Moss's book M1, with M2 merged into it; Trent's
// book in the Trash.
LibraryState library() {
  // The books come at ms 1 to 5. The pair and the deletion come after them, at 6 and 7, so each
  // refers to works already written.
  std::vector<Entry> entries;
  for (auto part : {book(1, "A", "Alpha", "Able", 2001), book(2, "B", "Beta", "Baker", 2002),
                    book(3, "M1", "Kept", "Moss", 2003), book(4, "M2", "Merged", "Moss", 2003),
                    book(5, "T", "Trashed", "Trent", 2005)})
    entries.insert(entries.end(), part.begin(), part.end());
  // The later tests show the effect of this entry: M2 renders as M1's item, and only M1 enters the
  // bibliography.
  entries.push_back(write(6, kPair, "M1:M2", "relation", "same"));
  // Marks T as deleted. TrashedWorkIsMissingWithOrWithoutACopy shows that such a work is then
  // treated as not in the library.
  entries.push_back(work(7, "T", "deleted", true));
  return replay_entries(std::move(entries));
}

// A cited work with no located part, so no locator, label, prefix or suffix.
Cited plain(std::string id) { return {std::move(id), std::nullopt}; }

// Cited::Located is built in the order locator, label, prefix, suffix, while this helper takes
// prefix and suffix first. So located("A", "see", "") is a bare prefix "see" with no locator, and
// its label is "page".
Cited located(std::string id, std::string prefix, std::string suffix, std::string locator = "",
              std::string label = "page") {
  return {std::move(id), Cited::Located{std::move(locator), std::move(label), std::move(prefix),
                                        std::move(suffix)}};
}

// Takes the parsed text as an object; the text must be a JSON object.
Json::object_t items(const std::string& text) { return json(text).get<Json::object_t>(); }

// The static state is built on the first call and reused by every later one, including the
// concurrent calls in RendersTheSameFromManyThreads. On failure it records the style and error
// sentence and returns an empty ServiceRendering.
ServiceRendering render_ok(const std::vector<std::vector<Cited>>& groups, std::string_view style,
                           const Json::object_t& document = {},
                           const CslArchive& archive = builtin_archive()) {
  static const LibraryState state = library();
  auto rendering = render_citations(state, groups, style, document, archive);
  EXPECT_TRUE(rendering) << style << ": " << print_cite_error(rendering.error());
  return rendering ? *rendering : ServiceRendering{};
}

// Replays the library again on each call, expects the rendering to fail, and returns the printed
// error sentence. If the rendering succeeded, it returns an empty string.
std::string render_error(const std::vector<std::vector<Cited>>& groups, std::string_view style,
                         const Json::object_t& document = {},
                         const CslArchive& archive = builtin_archive()) {
  auto rendering = render_citations(library(), groups, style, document, archive);
  EXPECT_FALSE(rendering) << style;
  return rendering ? std::string() : print_cite_error(rendering.error());
}

using Texts = std::vector<std::optional<std::string>>;
using Ids = std::vector<std::string>;

// Ids in the order the rendering's bibliography lists them.
std::vector<std::string> bibliography_ids(const ServiceRendering& rendering) {
  std::vector<std::string> ids;
  for (const auto& entry : rendering.bibliography) ids.push_back(entry.id);
  return ids;
}

// A style with the given citation layout, and a bibliography of titles.
std::string style_xml(const std::string& style_class, const std::string& layout) {
  // A minimal CSL 1.0 style. style_class is "in-text" or "note", the given layout goes inside
  // <citation>, and the bibliography prints only titles.
  return R"(<style xmlns="http://purl.org/net/xbiblio/csl" class=")" + style_class +
         R"(" version="1.0"><info><id>x</id><title>x</title>)"
         R"(<updated>2020-01-01T00:00:00+00:00</updated></info><citation>)" +
         layout +
         R"(</citation><bibliography><layout><text variable="title"/></layout>)"
         R"(</bibliography></style>)";
}

// The form's fields are locator, label, prefix and suffix. The locator, prefix and suffix are
// trimmed, and an empty label becomes "page". If all three trimmed fields are empty, the result
// has no located part, even when a label is given: the fourth case has the label "chapter" and
// still gives nullopt.
TEST(DocumentCitationsTest, CitedFromRequest) {
  struct Case {
    Cited::Located form;
    std::optional<Cited::Located> expected;
  };
  const Case cases[] = {
      {{"12", "", "", ""}, Cited::Located{"12", "page", "", ""}},
      // Labels are never trimmed; U+00A0 is white space.
      {{" 12 ", " chapter ", "\u00a0see ", " p. 4\t"},
       Cited::Located{"12", " chapter ", "see", "p. 4"}},
      {{"", "", "see", ""}, Cited::Located{"", "page", "see", ""}},
      {{" ", "chapter", "", "\t\u00a0"}, std::nullopt},
  };
  for (const Case& c : cases) {
    Cited cited = cited_from_request("W", c.form);
    EXPECT_EQ(cited.id, "W");
    ASSERT_EQ(cited.located.has_value(), c.expected.has_value()) << c.form.locator;
    if (!c.expected) continue;
    EXPECT_EQ(cited.located->locator, c.expected->locator);
    EXPECT_EQ(cited.located->label, c.expected->label);
    EXPECT_EQ(cited.located->prefix, c.expected->prefix);
    EXPECT_EQ(cited.located->suffix, c.expected->suffix);
  }
  // A request that carried no form gives a plain cited work.
  EXPECT_FALSE(cited_from_request("W", std::nullopt).located);
}

// A group entry may be a bare id or an object with an id. The object's " 4 " locator is trimmed to
// "4", and a null label reads as "page". An empty group is kept in place, and items are copied by
// id.
TEST(DocumentCitationsTest, ReadsRequests) {
  auto read = read_document_citations(
      json(R"({"style":"apa","groups":[["A",{"id":"B","locator":" 4 ","label":null}],[]],)"
           R"("items":{"B":{"title":"Beta"}}})"));
  ASSERT_TRUE(read) << print_cite_error(read.error());
  ASSERT_EQ(read->groups.size(), 2u);
  ASSERT_EQ(read->groups[0].size(), 2u);
  EXPECT_EQ(read->groups[0][0].id, "A");
  EXPECT_FALSE(read->groups[0][0].located);
  ASSERT_TRUE(read->groups[0][1].located);
  EXPECT_EQ(read->groups[0][1].located->locator, "4");
  EXPECT_EQ(read->groups[0][1].located->label, "page");
  EXPECT_TRUE(read->groups[1].empty());
  EXPECT_EQ(read->items.at("B"), json(R"({"title":"Beta"})"));

  // items is optional, and an object with only an id has no located part.
  auto without_items = read_document_citations(json(R"({"groups":[[{"id":"A"}]]})"));
  ASSERT_TRUE(without_items);
  EXPECT_TRUE(without_items->items.empty());
  EXPECT_FALSE(without_items->groups[0][0].located);

  // Each malformed request gives one fixed sentence. A missing groups list and a groups object
  // both give the same sentence.
  const std::pair<const char*, const char*> refused[] = {
      {"[]", "The request is not a JSON object"},
      {R"({"items":{}})", "The request has no list of citation groups"},
      {R"({"groups":{"a":[]}})", "The request has no list of citation groups"},
      {R"({"groups":["A"]})", "A citation group is not a list"},
      {R"({"groups":[[3]]})", "A cited work is neither an id nor an object with an id"},
      {R"({"groups":[[{"locator":"4"}]]})",
       "A cited work is neither an id nor an object with an id"},
      {R"({"groups":[[{"id":"A","suffix":["x"]}]]})", "The suffix of a cited work is not a text"},
      {R"({"groups":[],"items":[]})", "The request's items are not an object"},
  };
  for (auto [text, error] : refused) {
    auto bad = read_document_citations(json(text));
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(print_cite_error(bad.error()), error);
  }
}

// The affixes are placed inside the layout's own prefix and suffix. Several prefixes are joined
// with one space, and so are several suffixes, with surrounding white space trimmed. In the fourth
// case, " see " and "also" become "see also", and "p. 4" and "and p. 5" become "p. 4 and p. 5",
// all inside "(" and ")". A suffix that starts with "," attaches with no space. A suffix ending in
// "?", "!" or "." takes the place of the final full stop. Without layout affixes, only a matching
// bracket pair at both ends stays outside: "[1)" gets its prefix in front.
TEST(DocumentCitationsTest, PlacesAffixes) {
  struct Case {
    std::string citation;
    std::vector<std::pair<std::string, std::string>> affixes;  // prefix, suffix
    std::string layout_prefix;
    std::string layout_suffix;
    std::string expected;
  };
  const Case cases[] = {
      {"(Smith, 2020)", {{"see", "p. 4"}}, "(", ")", "(see Smith, 2020 p. 4)"},
      {"(Smith, 2020)", {{"see", ", p. 4"}}, "(", ")", "(see Smith, 2020, p. 4)"},
      {"(Smith, 2020)", {{"", "; emphasis added"}}, "(", ")", "(Smith, 2020; emphasis added)"},
      // Prefixes and suffixes of several works, each joined with one space.
      {"(Able, 2001; Baker, 2002)",
       {{" see ", ""}, {"also", "p. 4"}, {"", "and p. 5"}},
       "(",
       ")",
       "(see also Able, 2001; Baker, 2002 p. 4 and p. 5)"},
      {"(Smith, 2020)", {{" ", "\t"}}, "(", ")", "(Smith, 2020)"},
      // The layout's full stop.
      {"Roe, Book.", {{"", "emphasis added"}}, "", ".", "Roe, Book emphasis added."},
      {"Roe, Book.", {{"", "really?"}}, "", ".", "Roe, Book really?"},
      {"Roe, Book.", {{"", "see it."}}, "", ".", "Roe, Book see it."},
      // A full stop ending what the style rendered moves after the suffixes.
      {"Roe, Book.", {{"", "emphasis added"}}, "", "", "Roe, Book emphasis added."},
      {"Roe, Book.", {{"", "wow!"}}, "", "", "Roe, Book wow!"},
      // Without layout affixes, a bracket pair at the ends stays outside.
      {"[1]", {{"see", "p. 4"}}, "", "", "[see 1 p. 4]"},
      {"(1)", {{"see", ""}}, "", "", "(see 1)"},
      {"[1)", {{"see", ""}}, "", "", "see [1)"},
      {"1", {{"see", ""}}, "", "", "see 1"},
      // Layout affixes that the citation does not show are not looked for.
      {"Smith 2020", {{"see", ""}}, "(", ")", "see Smith 2020"},
  };
  // Each pair becomes a Located with an empty locator and the label "page"; only the prefix and
  // suffix matter to place_affixes here.
  for (const Case& c : cases) {
    std::vector<Cited::Located> entries;
    for (const auto& [prefix, suffix] : c.affixes) entries.push_back({"", "page", prefix, suffix});
    EXPECT_EQ(
        place_affixes(c.citation, entries, c.layout_prefix, c.layout_suffix, OutputFormat::Text),
        c.expected)
        << c.citation;
  }
}

// In Html the affix text is escaped, so "&" becomes "&amp;" and "<sic>" becomes "&lt;sic&gt;",
// while the citation's own <i> markup passes unchanged. Text output keeps both as given.
TEST(DocumentCitationsTest, AffixesAreEscapedInHtml) {
  std::vector<Cited::Located> entries = {{"", "page", "A & B", "<sic>"}};
  EXPECT_EQ(place_affixes("(<i>Smith</i>, 2020)", entries, "(", ")", OutputFormat::Html),
            "(A &amp; B <i>Smith</i>, 2020 &lt;sic&gt;)");
  EXPECT_EQ(place_affixes("(Smith, 2020)", entries, "(", ")", OutputFormat::Text),
            "(A & B Smith, 2020 <sic>)");
}

// The layout's "<<" and ">" are written as XML entities. The rendered HTML shows them escaped as
// "&lt;&lt;" and "&gt;", and place_affixes still finds them there, so "see" lands inside them in
// both outputs. Putting the style under "apa" in a copied archive lets render_ok use it by that
// id.
TEST(DocumentCitationsTest, LayoutAffixesAreFoundInTheHtmlAsWritten) {
  const std::string xml = style_xml(
      "in-text", R"(<layout prefix="&lt;&lt;" suffix="&gt;"><text variable="title"/></layout>)");
  CslArchive archive = builtin_archive();
  archive.styles["apa"] = xml;
  ServiceRendering rendering = render_ok({{located("A", "see", "")}}, "apa", {}, archive);
  EXPECT_EQ(rendering.citations, (Texts{"<<see Alpha>"}));
  EXPECT_EQ(rendering.citations_html, (Texts{"&lt;&lt;see Alpha&gt;"}));
}

// D is found only in the document's items, so it renders from that copy ("n.d.", since it has no
// issued date). It still enters the bibliography, and it is also listed as missing. An in-text
// style like apa sets note_style to false.
TEST(DocumentCitationsTest, WorksComeFromTheLibraryThenTheDocument) {
  ServiceRendering rendering = render_ok({{plain("A"), plain("D")}}, "apa",
                                         items(R"({"D":{"type":"book","title":"Delta",)"
                                               R"("author":[{"family":"Dunn"}]}})"));
  EXPECT_EQ(rendering.citations, (Texts{"(Able, 2001; Dunn, n.d.)"}));
  EXPECT_EQ(rendering.missing, (Ids{"D"}));
  EXPECT_EQ(bibliography_ids(rendering), (Ids{"A", "D"}));
  EXPECT_FALSE(rendering.note_style);
}

// When the library holds A, its data is used and the document's "Stale" copy is ignored, so A is
// not missing.
TEST(DocumentCitationsTest, LibraryViewWinsOverTheDocumentsCopy) {
  ServiceRendering rendering =
      render_ok({{plain("A")}}, "apa", items(R"({"A":{"type":"book","title":"Stale"}})"));
  EXPECT_EQ(rendering.citations, (Texts{"(Able, 2001)"}));
  EXPECT_TRUE(rendering.missing.empty());
}

// Without a copy, T's group is null, but the next group still renders. With a copy, T renders from
// it as "Copyist", yet it stays in missing because the library has deleted it.
TEST(DocumentCitationsTest, TrashedWorkIsMissingWithOrWithoutACopy) {
  ServiceRendering without = render_ok({{plain("T")}, {plain("A")}}, "apa");
  EXPECT_EQ(without.citations, (Texts{std::nullopt, "(Able, 2001)"}));
  EXPECT_EQ(without.missing, (Ids{"T"}));

  ServiceRendering with = render_ok({{plain("T")}}, "apa",
                                    items(R"({"T":{"type":"book","title":"Copy",)"
                                          R"("author":[{"family":"Copyist"}]}})"));
  EXPECT_EQ(with.citations, (Texts{"(Copyist, n.d.)"}));
  EXPECT_EQ(with.missing, (Ids{"T"}));
}

// M2 and M1 both render as "[1]", and the bibliography holds only M1, so the two ids count as one
// work.
TEST(DocumentCitationsTest, MergedAwayIdIsTheSurvivorsItem) {
  ServiceRendering rendering = render_ok({{plain("M2")}, {plain("M1")}}, "ieee");
  EXPECT_EQ(rendering.citations, (Texts{"[1]", "[1]"}));
  EXPECT_EQ(bibliography_ids(rendering), (Ids{"M1"}));
  EXPECT_TRUE(rendering.missing.empty());
}

// A citation that is not shown has no entry: the works of a group with a work
// found nowhere stay out of the bibliography, though they are looked up.
TEST(DocumentCitationsTest, IncompleteGroupsStayOutOfTheBibliography) {
  // X and Y are found nowhere, so the second and third groups are null. D is found in the items
  // but is still missing. missing lists X, D and Y once each, in first-seen order, although X is
  // cited twice. B is found in the library yet left out of the bibliography, because its group is
  // not shown.
  ServiceRendering rendering =
      render_ok({{plain("A")}, {plain("B"), plain("X"), plain("D"), plain("Y")}, {plain("X")}},
                "apa", items(R"({"D":{"type":"book","title":"Delta"}})"));
  EXPECT_EQ(rendering.citations, (Texts{"(Able, 2001)", std::nullopt, std::nullopt}));
  EXPECT_EQ(rendering.citations_html, (Texts{"(Able, 2001)", std::nullopt, std::nullopt}));
  EXPECT_EQ(rendering.missing, (Ids{"X", "D", "Y"}));
  EXPECT_EQ(bibliography_ids(rendering), (Ids{"A"}));
}

// No cited work is found, so the unknown style "nope" is never loaded and nothing fails. Every
// group, the empty one included, is null, and missing lists X and Y once each. With no groups at
// all, citations is empty.
TEST(DocumentCitationsTest, NothingFoundLoadsNoStyle) {
  ServiceRendering rendering = render_ok({{plain("X")}, {}, {plain("Y"), plain("X")}}, "nope");
  EXPECT_EQ(rendering.citations, (Texts(3, std::nullopt)));
  EXPECT_EQ(rendering.citations_html, (Texts(3, std::nullopt)));
  EXPECT_EQ(rendering.missing, (Ids{"X", "Y"}));
  EXPECT_TRUE(rendering.bibliography.empty());
  EXPECT_FALSE(rendering.note_style);
  EXPECT_EQ(render_ok({}, "nope").citations.size(), 0u);
}

// Once a work is found, an unknown style is an error. Style ids are matched exactly, so "APA" is
// not apa. D's author is a text, not a list of names; this fails the call even though D's group is
// incomplete because X is missing.
TEST(DocumentCitationsTest, FailuresStopTheRendering) {
  EXPECT_EQ(render_error({{plain("A")}}, "nope"), "No citation style \"nope\"");
  EXPECT_EQ(render_error({{plain("A")}}, "APA"), "No citation style \"APA\"");
  // Even an item that only an incomplete group cites is read.
  EXPECT_EQ(render_error({{plain("A")}, {plain("D"), plain("X")}}, "apa",
                         items(R"({"D":{"author":"Dunn"}})")),
            "Cannot format D: author is not a list of names");
}

// A malformed style makes the processor fail, and the failure is reported as one sentence
// beginning "Cannot format the citations: ". The next rendering with the built-in archive still
// gives the usual result.
TEST(DocumentCitationsTest, ProcessorExceptionsBecomeOneSentence) {
  CslArchive archive = builtin_archive();
  archive.styles["apa"] = "<style>garbage";
  std::string error = render_error({{plain("A")}}, "apa", {}, archive);
  EXPECT_TRUE(error.starts_with("Cannot format the citations: ")) << error;
  EXPECT_EQ(render_ok({{plain("A")}}, "apa").citations, (Texts{"(Able, 2001)"}));
}

// The document's objects reach the processor as JSON values, never as script.
TEST(DocumentCitationsTest, DocumentItemsAreDataNotScript) {
  // The title holds a quote, a throw statement and a closing tag. It reaches the bibliography text
  // unchanged, and in HTML its quote is escaped as "&quot;".
  const std::string title = R"x(T"); throw new Error("injected"); ("</i>)x";
  Json::object_t document;
  document["D"] =
      Json{{"type", "book"}, {"title", title}, {"author", json(R"([{"family":"Dunn"}])")}};
  ServiceRendering rendering = render_ok({{plain("D")}}, "chicago-notes", document);
  ASSERT_EQ(rendering.bibliography.size(), 1u);
  EXPECT_NE(rendering.bibliography[0].text.find("injected"), std::string::npos)
      << rendering.bibliography[0].text;
  EXPECT_NE(rendering.bibliography[0].html.find("T&quot;); "), std::string::npos)
      << rendering.bibliography[0].html;
}

// Labels are matched exactly. "pages" and " chapter" are unknown and render as page ("p. 12"),
// while "chapter" and "figure" give their own terms. A blank locator is dropped even with a known
// label, but the prefix is kept.
TEST(DocumentCitationsTest, LocatorsNeedATextAndAKnownLabel) {
  struct Case {
    Cited cited;
    std::string expected;
  };
  const Case cases[] = {
      {located("A", "", "", "12"), "(Able, 2001, p. 12)"},
      {located("A", "", "", "12", "pages"), "(Able, 2001, p. 12)"},
      {located("A", "", "", "12", " chapter"), "(Able, 2001, p. 12)"},
      {located("A", "", "", "3", "chapter"), "(Able, 2001, Chapter 3)"},
      {located("A", "", "", "2", "figure"), "(Able, 2001, fig. 2)"},
      {located("A", "see", "", " ", "chapter"), "(see Able, 2001)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_ok({{c.cited}}, "apa").citations, (Texts{c.expected}))
        << c.cited.located->label;
}

// citeproc prints the note in which a work was first cited: an empty group
// takes a note number all the same.
TEST(DocumentCitationsTest, EveryGroupTakesANoteNumber) {
  // On a work's first citation this layout prints its title. On any later one it prints "n" and
  // the note number of that first citation.
  const std::string xml =
      style_xml("note", R"(<layout><choose><if position="subsequent">)"
                        R"(<text variable="first-reference-note-number" prefix="n"/></if>)"
                        R"(<else><text variable="title"/></else></choose></layout>)");
  CslArchive archive = builtin_archive();
  archive.styles["chicago-notes"] = xml;
  // The empty first group takes note 1, so A's first citation is in note 2 and prints "Alpha". X
  // is not found, so its group is null. A's repeat then prints "n2".
  ServiceRendering rendering =
      render_ok({{}, {plain("A")}, {plain("X")}, {plain("A")}}, "chicago-notes", {}, archive);
  EXPECT_EQ(rendering.citations, (Texts{std::nullopt, "Alpha", std::nullopt, "n2"}));
  EXPECT_TRUE(rendering.note_style);
}

// Index 5 points past the single work. A group citing only index 5 renders as "", and in the
// second group index 5 is left out while index 0 renders as "[1]". The bibliography holds one
// entry, whose in_text is empty.
TEST(DocumentCitationsTest, EntriesBeyondTheItemsAreLeftOut) {
  std::vector<RenderItem> works = {{"A", json(R"({"type":"book","title":"Alpha"})")}};
  auto rendered = render_for_service(
      works, {{{5, std::nullopt}}, {{5, std::nullopt}, {0, std::nullopt}}}, "ieee");
  ASSERT_TRUE(rendered) << print_cite_error(rendered.error());
  EXPECT_EQ(rendered->citations, (std::vector<std::string>{"", "[1]"}));
  EXPECT_EQ(rendered->citations_html, (std::vector<std::string>{"", "[1]"}));
  ASSERT_EQ(rendered->bibliography.size(), 1u);
  EXPECT_EQ(rendered->bibliography[0].in_text, "");
}

// Smith, Zed and Young (Z) and Smith, Adams and Baker (A). Sorted by the first
// author only, as apa's key says, the year decides; sorted by all the names,
// Adams comes first whatever the years.
TEST(DocumentCitationsTest, ApaSortsItsCitationsByAllNames) {
  // Two books whose first author is Smith, with a year chosen for each; their second authors are
  // Zed and Adams.
  auto works = [](int zed_year, int adams_year) {
    return items(R"({"ZED":{"type":"book","title":"Zed","issued":{"date-parts":[[)" +
                 std::to_string(zed_year) +
                 R"(]]},"author":[{"family":"Smith","given":"A."},{"family":"Zed","given":"B."},)"
                 R"({"family":"Young","given":"C."}]},)"
                 R"("ADAMS":{"type":"book","title":"Adams","issued":{"date-parts":[[)" +
                 std::to_string(adams_year) +
                 R"(]]},"author":[{"family":"Smith","given":"A."},{"family":"Adams","given":"B."},)"
                 R"({"family":"Baker","given":"C."}]}})");
  };
  // The same style under an id that gets no adjustment.
  CslArchive unadjusted = builtin_archive();
  // The apa style text copied under an id that gets no adjustment, so any difference in the
  // results comes from the apa id alone.
  unadjusted.styles["chicago-author-date"] = builtin_archive().styles.at("apa");
  const std::vector<std::vector<Cited>> group = {{plain("ZED"), plain("ADAMS")}};

  // When ADAMS is the earlier book, a sort by year and a sort by all names give the same order.
  // With the years swapped, apa keeps ADAMS first ("2021, 2020"), while the unadjusted copy sorts
  // by year ("2020, 2021").
  EXPECT_EQ(render_ok(group, "apa", works(2021, 2020)).citations,
            (Texts{"(Smith et al., 2020, 2021)"}));
  EXPECT_EQ(render_ok(group, "chicago-author-date", works(2021, 2020), unadjusted).citations,
            (Texts{"(Smith et al., 2020, 2021)"}));

  EXPECT_EQ(render_ok(group, "apa", works(2020, 2021)).citations,
            (Texts{"(Smith et al., 2021, 2020)"}));
  EXPECT_EQ(render_ok(group, "chicago-author-date", works(2020, 2021), unadjusted).citations,
            (Texts{"(Smith et al., 2020, 2021)"}));
}

TEST(DocumentCitationsTest, RendersTheSameFromManyThreads) {
  const std::vector<std::pair<std::vector<std::vector<Cited>>, std::string_view>> requests = {
      {{{located("A", "see", "p. 4")}, {plain("B")}}, "apa"},
      {{{plain("A"), plain("B")}, {plain("A")}}, "ieee"},
      {{{plain("M2")}, {}, {located("B", "", "emphasis added")}}, "chicago-notes"},
      {{{located("A", "", "", "3", "chapter")}, {plain("T")}}, "chicago-author-date"},
  };
  // The sequential renderings come first. They give the expected replies and build render_ok's
  // static state before any thread starts.
  std::vector<ServiceRendering> alone;
  for (const auto& [groups, style] : requests) alone.push_back(render_ok(groups, style));
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<ServiceRendering>> together;
    // Each task holds a reference to its request. requests outlives every future, because each
    // future's get is called inside the round.
    for (const auto& request : requests)
      together.push_back(std::async(
          std::launch::async, [&request] { return render_ok(request.first, request.second); }));
    for (std::size_t i = 0; i < together.size(); ++i) {
      ServiceRendering got = together[i].get();
      EXPECT_EQ(service_rendering_json(got), service_rendering_json(alone[i]))
          << requests[i].second;
    }
  }
}

// The reply's keys come in the order citations, citationsHtml, missing, bibliography, noteStyle.
// Each nullopt citation becomes null, the quote in the missing id is escaped, and the bibliography
// entry's fourth field is not written.
TEST(DocumentCitationsTest, ReplyJsonKeepsItsDeclaredOrder) {
  ServiceRendering rendering;
  rendering.citations = {"(A & B)", std::nullopt};
  rendering.citations_html = {"(A &amp; B)", std::nullopt};
  rendering.missing = {"X\"1"};
  rendering.bibliography = {{"A", "Able.", "<i>Able</i>.", "ignored"}};
  rendering.note_style = true;
  EXPECT_EQ(
      write_lossy_json(service_rendering_json(rendering)),
      R"j({"citations":["(A & B)",null],"citationsHtml":["(A &amp; B)",null],)j"
      R"j("missing":["X\"1"],"bibliography":[{"id":"A","text":"Able.","html":"<i>Able</i>."}],)j"
      R"j("noteStyle":true})j");
}

}  // namespace
}  // namespace vesk::cite
