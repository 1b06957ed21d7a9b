/*
 * Checks run_csl_processor, which renders a ProcessorRequest (a style's XML, locales, CSL items,
 * and citations with optional locators and note numbers) into text and HTML citations and
 * bibliographies. A tiny probe style shows whether note numbers and locators reach citeproc. The
 * APA style shows that an engine kept between requests carries nothing from one request to the
 * next. Two tests also render the archived styles with citeproc under node, sending it the same
 * requests as one JSON batch through popen, and read its answers with read_processor_answer. The
 * VESK_* macros name the data folder, the node program and the citeproc and glue files.
 */
#include "vesk/cite/citing/csl_processor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/cite/formats/csl_item.hpp"

namespace vesk::cite {
namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string rather than
// an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Loads a JSON array of CSL items from the test data folder and keeps only the items read_csl_item
// accepts, in their normalized form. Each refused item is reported with its dump.
std::vector<Json> items_from(const std::string& name) {
  auto parsed = read_json(read_file(std::string(VESK_TEST_DATA) + "/" + name));
  EXPECT_TRUE(parsed);
  std::vector<Json> items;
  for (const Json& csl : *parsed) {
    auto item = read_csl_item(csl);
    EXPECT_TRUE(item) << csl.dump();
    if (item) items.push_back(*item);
  }
  return items;
}

// Standard output of `command`, or "" when it fails.
std::string run(const std::string& command) {
  // Reads the pipe to its end in 64 KiB chunks, then throws the output away unless the command
  // exits with status 0, so a failed node run looks like an empty answer.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : std::string();
}

// A minimal note style. Its citation prints the title, then "first" on a work's first cite, or
// otherwise "later" followed by first-reference-note-number, then the short locator label and the
// locator. For example, a cite of A in note 3 at chapter 3, after A was first cited in note 1,
// renders "A later 1 chap. 3". Its bibliography prints only the title.
const std::string kProbeStyle =
    R"(<style xmlns="http://purl.org/net/xbiblio/csl" class="note" version="1.0">)"
    R"(<info><id>x</id><title>x</title><updated>2020-01-01T00:00:00+00:00</updated></info>)"
    R"(<citation><layout delimiter="; "><group delimiter=" "><text variable="title"/>)"
    R"(<choose><if position="first"><text value="first"/></if><else><text value="later"/>)"
    R"(<text variable="first-reference-note-number"/></else></choose>)"
    R"(<group delimiter=" "><label variable="locator" form="short"/><text variable="locator"/>)"
    R"(</group></group></layout>)"
    R"(</citation><bibliography><layout><text variable="title"/></layout></bibliography></style>)";

// Books A and B under the probe style with the built-in locales. The fourth member, the citations,
// is left empty for each test to fill.
ProcessorRequest probe_request() {
  ProcessorRequest request{kProbeStyle, builtin_archive().locales, {}, {}};
  request.items = {Json{{"id", "A"}, {"title", "A"}, {"type", "book"}},
                   Json{{"id", "B"}, {"title", "B"}, {"type", "book"}}};
  return request;
}

TEST(CslProcessorTest, NoteNumbersAndLocatorsReachCiteproc) {
  ProcessorRequest request = probe_request();
  // Each citation is a list of (id, optional locator) plus an optional note number. Note 3 cites
  // A, first cited in note 1, and B, first cited in note 2, which is why it renders "later 1" and
  // "later 2".
  request.citations = {
      {{{"A", std::nullopt}}, 1},
      {{{"B", Locator{"page", "12"}}}, 2},
      {{{"A", Locator{"chapter", "3"}}, {"B", std::nullopt}}, 3},
  };
  auto result = run_csl_processor(request);
  ASSERT_TRUE(result) << print_cite_error(result.error());
  EXPECT_EQ(result->text.citations,
            (std::vector<std::string>{"A first", "B first p. 12", "A later 1 chap. 3; B later 2"}));
  ASSERT_TRUE(result->text.bibliography);
  ASSERT_EQ(result->text.bibliography->size(), 2u);
  EXPECT_EQ((*result->text.bibliography)[0].key, "A");
  EXPECT_FALSE((*result->text.bibliography)[0].first_field);
}

// Without note numbers the position test still tells a first cite from a later one, but
// first-reference-note-number is empty, so the second cite ends at "A later".
TEST(CslProcessorTest, WithoutNoteNumbersNoNoteIsReferred) {
  ProcessorRequest request = probe_request();
  request.citations = {{{{"A", std::nullopt}}, std::nullopt},
                       {{{"A", std::nullopt}}, std::nullopt}};
  auto result = run_csl_processor(request);
  ASSERT_TRUE(result) << print_cite_error(result.error());
  EXPECT_EQ(result->text.citations, (std::vector<std::string>{"A first", "A later"}));
}

// An unknown item id and an empty style both make the processor fail. Either way the error is one
// sentence beginning with the fixed prefix.
TEST(CslProcessorTest, ThrownErrorsBecomeOneSentence) {
  ProcessorRequest request = probe_request();
  request.citations = {{{{"nobody", std::nullopt}}, std::nullopt}};
  auto unknown = run_csl_processor(request);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(print_cite_error(unknown.error()).starts_with("Cannot format the citations: "))
      << print_cite_error(unknown.error());

  request = probe_request();
  request.style_xml = "";
  auto empty = run_csl_processor(request);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(print_cite_error(empty.error()).starts_with("Cannot format the citations: "));
}

// Each answer is refused: one that is not JSON, one that is not an object, one with missing
// members, or one with members of the wrong type all fail with the same prefix. An answer with an
// error member passes that member's text on as the rest of the sentence.
TEST(CslProcessorTest, AnswersThatCannotBeReadAreFailures) {
  for (std::string_view answer : {"", "[]", R"({"text":{}})", R"({"error":"boom"})",
                                  R"({"text":{"citations":[1],"bibliography":null},"html":{}})"}) {
    auto read = read_processor_answer(answer);
    ASSERT_FALSE(read) << answer;
    EXPECT_TRUE(print_cite_error(read.error()).starts_with("Cannot format the citations: "));
  }
  EXPECT_EQ(print_cite_error(read_processor_answer(R"({"error":"boom"})").error()),
            "Cannot format the citations: boom");
}

// A one-author book issued in 2001 with the given name John. Two such books with one family name
// differ only in title, which APA disambiguates with year letters.
Json book(const std::string& id, const std::string& title, const std::string& family) {
  return Json{{"id", id},
              {"type", "book"},
              {"title", title},
              {"author", Json::array({Json{{"family", family}, {"given", "John"}}})},
              {"issued", Json{{"date-parts", Json::array({Json::array({2001})})}}}};
}

// Loads the built-in APA style and cites each item once on its own, in item order, with no note
// number.
ProcessorRequest apa_request(std::vector<Json> items) {
  auto style = load_builtin_style("apa");
  EXPECT_TRUE(style);
  ProcessorRequest request{style->xml, style->locales, std::move(items), {}};
  for (const Json& item : request.items)
    request.citations.push_back({{{item["id"].get<std::string>(), std::nullopt}}, std::nullopt});
  return request;
}

// The engine of a style is kept between requests: what one request cited,
// disambiguated or failed on must not reach the next, even under the same ids.
TEST(CslProcessorTest, AKeptEngineCarriesNothingToTheNextRequest) {
  // The pair must give 2001a and 2001b each time it comes back. A disambiguation or cite left over
  // from the Smith/Jones request, the single-Smith request or the failed request would change that
  // output.
  const ProcessorRequest pair =
      apa_request({book("D1", "First", "Smith"), book("D2", "Second", "Smith")});
  // The pair plus a cite of an unknown id, so the whole request fails. The case after it checks
  // that the failure leaves nothing behind.
  ProcessorRequest failing = pair;
  failing.citations.push_back({{{"nobody", std::nullopt}}, std::nullopt});
  struct Case {
    ProcessorRequest request;
    std::vector<std::string> citations;
  };
  const Case cases[] = {
      {pair, {"(Smith, 2001a)", "(Smith, 2001b)"}},
      {apa_request({book("D1", "First", "Smith"), book("D2", "Second", "Jones")}),
       {"(Smith, 2001)", "(Jones, 2001)"}},
      {pair, {"(Smith, 2001a)", "(Smith, 2001b)"}},
      {apa_request({book("D1", "First", "Smith")}), {"(Smith, 2001)"}},
      {failing, {}},
      {pair, {"(Smith, 2001a)", "(Smith, 2001b)"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto result = run_csl_processor(cases[i].request);
    // An empty expected list marks a request that must fail.
    if (cases[i].citations.empty()) {
      EXPECT_FALSE(result) << i;
      continue;
    }
    ASSERT_TRUE(result) << i << ": " << print_cite_error(result.error());
    EXPECT_EQ(result->text.citations, cases[i].citations) << i;
  }
}

// Compares two renderings, naming `what` and the bibliography key in each failure. The
// bibliographies must both be present or both absent, and must have equal length before their
// entries are compared one by one.
void expect_same(const Rendering& node, const Rendering& jsc, const std::string& what) {
  EXPECT_EQ(node.citations, jsc.citations) << what;
  ASSERT_EQ(node.bibliography.has_value(), jsc.bibliography.has_value()) << what;
  if (!node.bibliography) return;
  ASSERT_EQ(node.bibliography->size(), jsc.bibliography->size()) << what;
  for (std::size_t i = 0; i < node.bibliography->size(); ++i) {
    const auto& a = (*node.bibliography)[i];
    const auto& b = (*jsc.bibliography)[i];
    EXPECT_EQ(a.key, b.key) << what;
    EXPECT_EQ(a.first_field, b.first_field) << what << " " << a.key;
    EXPECT_EQ(a.content, b.content) << what << " " << a.key;
  }
}

// format_with_style shows its citations as plain text only, so its HTML
// rendering may skip them: the rest must be what the whole rendering gives.
TEST(CslProcessorTest, HtmlWithoutCitationsKeepsTheRestOfTheRendering) {
  std::vector<Json> items = items_from("biblatex-examples.json");
  // Caps the items at 20.
  items.resize(std::min<std::size_t>(items.size(), 20));
  for (std::string_view style_id : {"apa", "ieee", "chicago-notes", "vancouver"}) {
    auto style = load_builtin_style(style_id);
    ASSERT_TRUE(style);
    ProcessorRequest whole{style->xml, style->locales, items, {}};
    for (std::size_t i = 0; i < items.size(); ++i) {
      CitationRequest citation{{{items[i]["id"].get<std::string>(), std::nullopt}}, std::nullopt};
      // Note styles get note numbers 1, 2, … in item order. Other styles get none.
      if (style->style_class == StyleClass::Note) citation.note_number = static_cast<int>(i + 1);
      whole.citations.push_back(std::move(citation));
    }
    // part differs from whole only in that html_citations is false.
    ProcessorRequest part = whole;
    part.html_citations = false;
    // The first rendering with a new engine is left out of the comparison:
    // citeproc settles some of the style's state in it.
    ASSERT_TRUE(run_csl_processor(whole));
    auto expected = run_csl_processor(whole);
    auto got = run_csl_processor(part);
    ASSERT_TRUE(expected && got) << style_id;
    const std::string what(style_id);
    expect_same(expected->text, got->text, what + " text");
    // part's HTML citations are empty, while its text rendering and its HTML bibliography must
    // equal whole's.
    EXPECT_TRUE(got->html.citations.empty()) << what;
    ASSERT_TRUE(expected->html.bibliography && got->html.bibliography) << what;
    // Only the HTML bibliographies are compared, each wrapped in a Rendering with an empty
    // citation list.
    expect_same({{}, expected->html.bibliography}, {{}, got->html.bibliography}, what + " html");
  }
}

// The glue's answers under node to `requests`, rendered in order in one
// JavaScript context as the embedded engine renders them on one thread.
std::vector<std::string> node_answers(const std::vector<ProcessorRequest>& requests) {
  // The batch holds the locales once, keyed by language, and each request as a JSON string in
  // request order. A request that cannot be written goes in as an empty string, so answer i still
  // belongs to request i.
  Json locales = Json::object();
  for (const auto& locale : builtin_archive().locales)
    locales[std::string(locale.lang)] = std::string(locale.xml);
  Json batch = {{"locales", locales}, {"requests", Json::array()}};
  for (const auto& request : requests) {
    auto text = write_json(processor_request_json(request));
    EXPECT_TRUE(text);
    batch["requests"].push_back(text ? *text : std::string());
  }
  // Named for the test, as ctest runs the tests that call this side by side.
  std::string batch_path = testing::TempDir() + "csl-node-" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
  {
    auto text = write_json(batch);
    EXPECT_TRUE(text);
    std::ofstream(batch_path, std::ios::binary) << (text ? *text : std::string());
  }
  // Passes the node citeproc, the embedded citeproc script, the glue and the batch file to node.
  // Each argument is wrapped in single quotes for the shell, so none of these paths may contain
  // one.
  std::string out = run(std::string(VESK_NODE) + " '" + VESK_CITEPROC_NODE + "' '" +
                        VESK_CITEPROC_JS + "' '" + VESK_CITEPROC_GLUE + "' '" + batch_path + "'");
  // The batch file is removed as soon as node has finished. The answer is already in `out`.
  std::remove(batch_path.c_str());
  std::vector<std::string> answers;
  auto read = read_json(out);
  // Shows the first 500 characters of the output on failure. When run fails, `out` is empty and no
  // answers are returned, which the callers' size assertion reports.
  EXPECT_TRUE(read && read->is_array()) << out.substr(0, 500);
  if (read && read->is_array())
    for (const Json& answer : *read) answers.push_back(answer.get<std::string>());
  return answers;
}

// The embedded engine (JavaScriptCore, the embedded citeproc and glue, the
// shims) against citeproc from npm under node, over every archived style.
TEST(CslProcessorTest, EmbeddedEngineMatchesCiteprocUnderNode) {
  // Items from two-works.json, plus every fourth item from the biblatex examples.
  std::vector<Json> items = items_from("two-works.json");
  std::vector<Json> examples = items_from("biblatex-examples.json");
  for (std::size_t i = 0; i < examples.size(); i += 4) items.push_back(examples[i]);

  std::vector<std::string> names;
  std::vector<ProcessorRequest> requests;
  // One request per archived style, each citing every item alone and then making one combined
  // cite.
  for (const auto& [name, xml] : builtin_archive().styles) {
    ProcessorRequest request{xml, builtin_archive().locales, items, {}};
    bool note = read_style_facts(xml).style_class == StyleClass::Note;
    for (std::size_t i = 0; i < items.size(); ++i) {
      CitationRequest citation{{{items[i]["id"].get<std::string>(), std::nullopt}}, std::nullopt};
      if (note) citation.note_number = static_cast<int>(i + 1);
      request.citations.push_back(std::move(citation));
    }
    // Cites W1 at pages 12-14 together with W2. Under a note style it goes in the note after the
    // last single cite.
    request.citations.push_back(
        {{{"W1", Locator{"page", "12-14"}}, {"W2", std::nullopt}},
         note ? std::optional<int>(static_cast<int>(items.size() + 1)) : std::nullopt});
    names.push_back(name);
    requests.push_back(std::move(request));
  }

  // Each embedded rendering runs on its own thread and starts before node does, so both run at
  // once. The lambda holds a reference into `requests`, which is left unchanged until every future
  // has been read.
  std::vector<std::future<Result<ProcessorResult>>> embedded;
  for (const auto& request : requests)
    embedded.push_back(
        std::async(std::launch::async, [&request] { return run_csl_processor(request); }));

  std::vector<std::string> answers = node_answers(requests);
  ASSERT_EQ(answers.size(), requests.size());

  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto node = read_processor_answer(answers[i]);
    // get() waits for that request's thread and takes its result.
    auto jsc = embedded[i].get();
    ASSERT_TRUE(node) << names[i] << ": " << print_cite_error(node.error());
    ASSERT_TRUE(jsc) << names[i] << ": " << print_cite_error(jsc.error());
    expect_same(node->text, jsc->text, names[i] + " text");
    expect_same(node->html, jsc->html, names[i] + " html");
  }
}

// Builds a one-author book with the given date parts and passes it through read_csl_item, so the
// request holds the normalized item. A refused item fails an expectation and yields an empty Json.
Json dated_book(const std::string& id, const std::string& title, const std::string& family,
                const std::string& given, Json date_parts) {
  auto item =
      read_csl_item(Json{{"id", id},
                         {"type", "book"},
                         {"title", title},
                         {"author", Json::array({Json{{"family", family}, {"given", given}}})},
                         {"issued", Json{{"date-parts", std::move(date_parts)}}}});
  EXPECT_TRUE(item);
  return item ? *item : Json();
}

// A kept engine answers a request as a new one does, whatever it rendered
// before: citeproc leaves state behind in a rendering (a date range's, for
// one) that the next request must not see.
TEST(CslProcessorTest, AKeptEngineAnswersAsANewOne) {
  const Json range = Json::array({Json::array({1984}), Json::array({1986})});
  const Json year = Json::array({Json::array({2001})});
  const std::vector<std::vector<Json>> sets = {
      // Two books by one author over one range of years.
      {dated_book("K1", "The Art", "Knuth", "Donald", range),
       dated_book("K2", "The Book", "Knuth", "Donald", range)},
      // Same name and year: disambiguated by given name or by a letter.
      {dated_book("S1", "First", "Smith", "John", year),
       dated_book("S2", "Second", "Smith", "Adam", year),
       dated_book("S3", "Third", "Smith", "John", year)},
      {dated_book("P1", "Plain", "Jones", "Ann", year),
       dated_book("P2", "Other", "Brown", "Carl", Json::array({Json::array({1999, 3, 2})}))},
  };
  std::vector<std::string> names;
  std::vector<ProcessorRequest> requests;
  // For each style, the sets are laid out twice in order: round 0 and then round 1.
  for (const auto& [name, xml] : builtin_archive().styles) {
    bool note = read_style_facts(xml).style_class == StyleClass::Note;
    // Each set twice, the second time after another set on the same engine.
    for (int round = 0; round < 2; ++round) {
      for (const auto& items : sets) {
        ProcessorRequest request{xml, builtin_archive().locales, items, {}};
        for (std::size_t i = 0; i < items.size(); ++i) {
          CitationRequest citation{{{items[i]["id"].get<std::string>(), std::nullopt}},
                                   std::nullopt};
          if (note) citation.note_number = static_cast<int>(i + 1);
          request.citations.push_back(std::move(citation));
        }
        names.push_back(name);
        requests.push_back(std::move(request));
      }
    }
  }
  std::vector<std::string> answers = node_answers(requests);
  ASSERT_EQ(answers.size(), requests.size());
  // Within each style's block, answer i+j (round 0, set j) must equal answer i+sets.size()+j
  // (round 1, set j). With three sets, the block starting at 0 compares 0 with 3, 1 with 4 and 2
  // with 5.
  for (std::size_t i = 0; i < requests.size(); i += 2 * sets.size())
    for (std::size_t j = 0; j < sets.size(); ++j)
      EXPECT_EQ(answers[i + j], answers[i + sets.size() + j]) << names[i] << " set " << j;
}

}  // namespace
}  // namespace vesk::cite
