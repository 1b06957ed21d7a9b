/*
 * Tests render-citations against a fixture library in the test data, sending a request of citation
 * groups and reading back a single JSON line of citations, HTML citations, missing ids, a
 * bibliography and a note-style flag. located builds a cited entry with id plus string members,
 * groups wraps lists of entries, and cite_once asks for a single group with a single work and
 * returns its first plain and HTML citation. Tests cover affixes, works that are not found,
 * trashed and merged-away works, unknown styles, shared numbering, locators, APA name sorting,
 * request input from standard input or a file, and request errors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"

namespace vesk::core::testing {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The fixture library's works.
const std::string kSmith = "01HR0000000000000000000S01";    // Smith 2020, an article
// Roe's work has no date, so the note style prints it without a year.
const std::string kRoe = "01HR0000000000000000000R01";      // Roe, Book, no date
const std::string kTrashed = "01HR0000000000000000000T01";  // in the Trash
// kMergedAway was merged into kSurvivor, so citing it renders the survivor.
const std::string kSurvivor = "01HR0000000000000000000M01";
const std::string kMergedAway = "01HR0000000000000000000M02";  // same as kSurvivor
// Smith, Zed and Young 2021 and Smith, Adams and Baker 2020; then the same
// authors with the years the other way round.
const std::string kZed2021 = "01HR0000000000000000000Z01";
// The Z works and A works share a first author, so names alone order them only beyond the first.
const std::string kAdams2020 = "01HR0000000000000000000A01";
const std::string kZed2020 = "01HR0000000000000000000Z02";
const std::string kAdams2021 = "01HR0000000000000000000A02";

// The fixture is only read here, so every test uses it in place without copying it.
std::string library() { return std::string(VESK_TEST_DATA) + "/documents"; }

// Every member is stored as a string; a member with a number, such as a numeric locator, has to be
// written as raw JSON.
OrderedJson located(const std::string& id,
                    std::initializer_list<std::pair<const char*, const char*>> members) {
  OrderedJson cited = {{"id", id}};
  for (auto [name, value] : members) cited[name] = value;
  return cited;
}

// Runs render-citations on the fixture library and reads the one line it prints.
OrderedJson render(const std::string& style, const OrderedJson& request) {
  // The request goes as a single command-line argument, dumped with its members in insertion
  // order.
  CliResult result = run_cli({"render-citations", library(), style, request.dump()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Parsing without exceptions turns unparsable output into a discarded value that fails the
  // comparisons.
  return OrderedJson::parse(result.out, nullptr, /*allow_exceptions=*/false);
}

// Each element of the list is one citation group; an element may be a single id, a list of
// entries, or an empty array.
OrderedJson groups(std::initializer_list<OrderedJson> list) {
  return {{"groups", OrderedJson(list)}};
}

// The first citation of a request of one group citing one work.
struct Citation {
  std::string text;
  std::string html;
};
Citation cite_once(const std::string& style, const OrderedJson& cited) {
  OrderedJson reply = render(style, groups({OrderedJson::array({cited})}));
  // A null citation, from a work not found, is reported as a failure here and yields empty
  // strings.
  if (!reply["citations"][0].is_string() || !reply["citationsHtml"][0].is_string()) {
    ADD_FAILURE() << reply.dump();
    return {};
  }
  // Index 0 is the single group this request holds.
  return {reply["citations"][0].get<std::string>(), reply["citationsHtml"][0].get<std::string>()};
}

TEST(DocumentCitationsCliTest, AffixesStandInsideTheBrackets) {
  struct Case {
    std::string style;
    OrderedJson cited;
    std::string text;
    std::string html;
  };
  const Case cases[] = {
      {"apa", located(kSmith, {{"prefix", "see"}, {"suffix", "p. 4"}}), "(see Smith, 2020 p. 4)",
       "(see Smith, 2020 p. 4)"},
      {"apa", located(kSmith, {{"prefix", "see"}, {"suffix", ", p. 4"}}), "(see Smith, 2020, p. 4)",
       "(see Smith, 2020, p. 4)"},
      {"apa", located(kSmith, {{"prefix", "A & B"}}), "(A & B Smith, 2020)",
       "(A &amp; B Smith, 2020)"},
      // The layout's full stop moves after the suffix, or goes when the suffix
      // ends a sentence itself.
      {"chicago-notes", located(kRoe, {{"suffix", "emphasis added"}}), "Roe, Book emphasis added.",
       "Roe, <i>Book</i> emphasis added."},
      {"chicago-notes", located(kRoe, {{"suffix", "really?"}}), "Roe, Book really?",
       "Roe, <i>Book</i> really?"},
      // No layout affixes: the brackets at the ends are kept outside.
      {"ieee", located(kSmith, {{"prefix", "see"}}), "[see 1]", "[see 1]"},
  };
  for (const Case& c : cases) {
    Citation got = cite_once(c.style, c.cited);
    EXPECT_EQ(got.text, c.text) << c.style << " " << c.cited.dump();
    EXPECT_EQ(got.html, c.html) << c.style << " " << c.cited.dump();
  }
}

TEST(DocumentCitationsCliTest, GroupWithAWorkFoundNowhereIsNone) {
  // The group naming only an unknown id and the empty group both give null, and only the unknown
  // id is listed as missing.
  OrderedJson reply = render("apa", groups({{kSmith}, {"Z"}, OrderedJson::array()}));
  EXPECT_EQ(reply["citations"], OrderedJson::parse(R"j(["(Smith, 2020)", null, null])j"));
  EXPECT_EQ(reply["citationsHtml"], OrderedJson::parse(R"j(["(Smith, 2020)", null, null])j"));
  EXPECT_EQ(reply["missing"], OrderedJson::parse(R"(["Z"])"));
  EXPECT_EQ(reply["noteStyle"], false);
}

TEST(DocumentCitationsCliTest, TrashedWorkIsRenderedFromTheDocumentAndMissing) {
  OrderedJson request = groups({{kTrashed}, {kMergedAway}});
  // Item data in the request stands in for the trashed work, which the library does not serve, and
  // the id is still reported as missing.
  request["items"][kTrashed] = {
      {"type", "book"}, {"title", "Document copy"}, {"author", {{{"family", "Trent"}}}}};
  OrderedJson reply = render("apa", request);
  EXPECT_EQ(reply["citations"], OrderedJson::parse(R"j(["(Trent, n.d.)", "(Moss, 2018)"])j"));
  // The merged-away id is not missing; only the trashed one is.
  EXPECT_EQ(reply["missing"], OrderedJson::array({kTrashed}));
  // The merged-away id is cited as its survivor.
  ASSERT_EQ(reply["bibliography"].size(), 2u);
  EXPECT_EQ(reply["bibliography"][0]["id"], kSurvivor);
  EXPECT_EQ(reply["bibliography"][1]["id"], kTrashed);
  EXPECT_EQ(reply["bibliography"][1]["text"], "Trent. (n.d.). Document copy.");
}

TEST(DocumentCitationsCliTest, NothingFoundNeedsNoStyle) {
  // When no group finds a work, no style is loaded, so an unknown style name still yields nulls.
  // Missing ids are listed once each, in the order they first appear.
  EXPECT_EQ(render("nope", groups({{"X"}, OrderedJson::array(), {"Y", "X"}})),
            OrderedJson::parse(R"({"citations":[null,null,null],"citationsHtml":[null,null,null],)"
                               R"("missing":["X","Y"],"bibliography":[],"noteStyle":false})"));

  // Once a work is found, the same unknown style fails with exit code 1 and a single line on
  // standard error.
  CliResult found = run_cli({"render-citations", library(), "nope", groups({{kSmith}}).dump()});
  EXPECT_EQ(found.exit_code, 1);
  EXPECT_EQ(found.out, "");
  EXPECT_EQ(found.err, "No citation style \"nope\"\n");
}

TEST(DocumentCitationsCliTest, TwoGroupsCitingOneWorkShareItsNumber) {
  // Two groups citing the same work both print [1], and the bibliography holds it once.
  OrderedJson reply = render("ieee", groups({{kSmith}, {kSmith}}));
  EXPECT_EQ(reply["citations"], OrderedJson::parse(R"(["[1]", "[1]"])"));
  ASSERT_EQ(reply["bibliography"].size(), 1u);
  EXPECT_EQ(reply["bibliography"][0]["text"], "[1] A. Smith, “Rivers,” Journal of Water, 2020.");
  EXPECT_EQ(reply["bibliography"][0]["html"],
            "<span class=\"csl-left-margin\">[1]</span><span class=\"csl-right-inline\">"
            "A. Smith, “Rivers,” <i>Journal of Water</i>, 2020.</span>");
}

TEST(DocumentCitationsCliTest, Locators) {
  struct Case {
    std::string style;
    OrderedJson cited;
    std::string text;
  };
  const Case cases[] = {
      {"apa", located(kSmith, {{"label", ""}, {"locator", "12"}}), "(Smith, 2020, p. 12)"},
      {"apa", located(kSmith, {{"label", "pages"}, {"locator", "12"}}), "(Smith, 2020, p. 12)"},
      {"chicago-author-date", located(kSmith, {{"label", "chapter"}, {"locator", "3"}}),
       "(Smith 2020, chap. 3)"},
      {"apa",
       located(kSmith, {{"label", "chapter"}, {"locator", " \t"}, {"prefix", " "}, {"suffix", ""}}),
       "(Smith, 2020)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cite_once(c.style, c.cited).text, c.text) << c.style << " " << c.cited.dump();
}

// apa's citation sort cuts the authors to the first, so these works would be
// ordered by year alone; sorted by all their names, Adams comes before Zed.
TEST(DocumentCitationsCliTest, ApaSortsCitationsByAllNames) {
  // A single citation shows only "Smith et al.", so names beyond the first cannot be seen in the
  // output; order is the only evidence.
  EXPECT_EQ(cite_once("apa", kZed2021).text, "(Smith et al., 2021)");
  OrderedJson first_adams = render("apa", groups({{kZed2021, kAdams2020}}));
  // Adams's 2020 comes before Zed's 2021 here.
  EXPECT_EQ(first_adams["citations"][0], "(Smith et al., 2020, 2021)");
  OrderedJson adams_later = render("apa", groups({{kZed2020, kAdams2021}}));
  // Adams's work now has 2021, and it still comes first.
  EXPECT_EQ(adams_later["citations"][0], "(Smith et al., 2021, 2020)");
}

TEST(DocumentCitationsCliTest, RequestFromStandardInputOrAFile) {
  std::string request = groups({{kSmith}}).dump();
  CliSetup setup;
  setup.input = request;
  // "-" reads the request from standard input; only the start of the output is checked here.
  CliResult from_input = run_cli({"render-citations", library(), "apa", "-"}, setup);
  EXPECT_EQ(from_input.exit_code, 0) << from_input.err;
  EXPECT_EQ(from_input.out.substr(0, 30), R"j({"citations":["(Smith, 2020)"])j");

  // The file name carries the process id, so concurrent test runs do not share a request file.
  auto path = std::filesystem::temp_directory_path() /
              ("vesk-request-" + std::to_string(getpid()) + ".json");
  std::ofstream(path) << request;
  CliResult from_file = run_cli({"render-citations", library(), "apa", path.string()});
  // The file is removed before the checks, so a failing expectation does not leave it behind.
  std::filesystem::remove(path);
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  // Reading the same request from a file must give output identical to reading it from standard
  // input.
  EXPECT_EQ(from_file.out, from_input.out);
}

TEST(DocumentCitationsCliTest, RequestErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // Request faults exit with 1 and one sentence; a missing argument exits with 2 and the usage
  // line. Standard output stays empty in every case.
  const Case cases[] = {
      {{"render-citations", library(), "apa",
        R"({"groups":[["A"]],"items":{"A":{"author":"Smith"}}})"},
       1,
       "Cannot format A: author is not a list of names\n"},
      {{"render-citations", library(), "apa", R"({"groups":[[{"id":"A","locator":4}]]})"},
       1,
       "The locator of a cited work is not a text\n"},
      {{"render-citations", library(), "apa", R"({"items":{}})"},
       1,
       "The request has no list of citation groups\n"},
      {{"render-citations", library(), "apa", "/nonexistent/request.json"},
       1,
       "/nonexistent/request.json: No such file or directory\n"},
      {{"render-citations", library(), "apa"},
       2,
       "usage: vesk-core render-citations DIR STYLE REQUEST.json\n"},
  };
  for (const Case& c : cases) {
    CliResult result = run_cli(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace vesk::core::testing
