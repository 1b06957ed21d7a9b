/*
 * Tests the BibTeX reader and writer through parse-bibtex and write-bibtex, feeding input on
 * standard input with "-". Reader cases come from a text file in the test data that read_cases
 * splits into named cases. Each case holds input text, expected items as JSON and expected problem
 * lines. expect_items checks only the members each expected item names. Writer tests check the
 * header, the entry text, the JSON list of dropped fields on standard error, and round trips
 * through the reader.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "run_cli.hpp"
#include "vesk/base/json.hpp"

namespace vesk::core {
namespace {

using testing::run_cli;
using vesk::Json;

// Builds a run setup whose standard input is the given text and whose other settings are left at
// their defaults.
testing::CliSetup with_input(std::string input) {
  testing::CliSetup setup;
  setup.input = std::move(input);
  return setup;
}

// Records a failure on a nonzero exit or unparsable output and then returns a null Json, so later
// member lookups compare unequal instead of throwing.
Json parsed_output(const testing::CliResult& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto json = vesk::read_json(run.out);
  EXPECT_TRUE(json.ok()) << run.out;
  return json.ok() ? *json : Json();
}

// Each expected object names members that the item must have, with their values.
void expect_items(const Json& items, const Json& expected, const std::string& name) {
  // A different item count stops the check here, since the loop below indexes expected by the
  // items' positions.
  ASSERT_EQ(items.size(), expected.size()) << name << ": " << items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const auto& [member, value] : expected[i].items()) {
      // A member missing from the item reads as null, so an expected null also matches an absent
      // member.
      EXPECT_EQ(items[i].value(member, Json()), value) << name << ": item " << i << " " << member;
    }
  }
}

// One case from the data file: its name, the BibTeX input, the expected items as JSON text, and
// the exact problem lines.
struct ReaderCase {
  std::string name;
  std::string text;
  std::string items;
  std::vector<std::string> problems;
};

// The format is "== name" to start a case, followed by the input text; "-- items" switches to JSON
// lines and "-- problems" to problem lines. Lines before the first "==" are skipped.
std::vector<ReaderCase> read_cases(const std::string& path) {
  std::ifstream file(path);
  std::vector<ReaderCase> cases;
  enum { kNone, kText, kItems, kProblems } section = kNone;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("== ")) {
      cases.push_back({line.substr(3), "", "", {}});
      section = kText;
    } else if (section == kNone) {
      continue;
    } else if (line == "-- items") {
      section = kItems;
    } else if (line == "-- problems") {
      section = kProblems;
    } else if (section == kText) {
      cases.back().text += line + "\n";
    } else if (section == kItems) {
      // Item lines are joined without line feeds, which leaves the JSON valid, and the whole
      // string is parsed once per case.
      cases.back().items += line;
    } else if (!line.empty()) {
      // Blank lines are dropped in the problems section only; in the text section they are kept as
      // input.
      cases.back().problems.push_back(line);
    }
  }
  for (auto& c : cases) {
    // Text that starts with a quote and spans a single line is a JSON string literal, decoded so a
    // case can hold characters a plain line cannot.
    if (c.text.starts_with('"') && c.text.find('\n') + 1 == c.text.size()) {
      c.text = Json::parse(c.text).get<std::string>();
    }
  }
  return cases;
}

TEST(BibtexCliTest, ReaderCasesGiveTheirItemsAndExactProblemLines) {
  auto cases = read_cases(VESK_TEST_DATA "/bibtex_reader_cases.txt");
  // A missing or misnamed data file reads as zero cases, so this lower bound catches it instead of
  // passing vacuously.
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) {
    Json out = parsed_output(run_cli({"parse-bibtex", "-"}, with_input(c.text)));
    expect_items(out["items"], Json::parse(c.items), c.name);
    EXPECT_EQ(out["problems"], Json(c.problems)) << c.name;
  }
}

TEST(BibtexCliTest, WriteBibtexPutsTheHeaderFirstAndListsDropsOnStandardError) {
  const char* items = R"([{"id":"k","type":"book","title":"T","keys":[{"kind":"doi"}],
      "rating":4,"read-state":"read","tags":["x"],"accessed":{"date-parts":[[2020]]},
      "date-added":"2020-01-01T00:00:00Z","attachment-path":"/a","deleted":true}])";
  auto run = run_cli({"write-bibtex", "-"}, with_input(items));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("@comment{VeskOffice Zavo ")) << run.out;
  // Everything after the header's closing "}\n\n" is the one entry; only title survives into it
  // besides the key and type.
  EXPECT_EQ(run.out.substr(run.out.find("}\n\n")), "}\n\n@book{k,\n  title = {T}\n}\n\n");
  const std::string reason[] = {
      "local library data",
      "BibTeX has no field for it",
      "the person's own filing, which does not travel",
      "an identity key is this library's bookkeeping and means nothing elsewhere",
      "a path on one machine",
      "BibTeX has no accessed date; a note would be a guess at somebody's style"};
  // Dropped fields are listed on standard error sorted by field name, each with the item's key and
  // the reason from the table above.
  EXPECT_EQ(run.err,
            "[{\"key\":\"k\",\"field\":\"accessed\",\"reason\":\"" + reason[5] + "\"}," +
                "{\"key\":\"k\",\"field\":\"attachment-path\",\"reason\":\"" + reason[4] + "\"}," +
                "{\"key\":\"k\",\"field\":\"date-added\",\"reason\":\"" + reason[0] + "\"}," +
                "{\"key\":\"k\",\"field\":\"deleted\",\"reason\":\"" + reason[1] + "\"}," +
                "{\"key\":\"k\",\"field\":\"keys\",\"reason\":\"" + reason[3] + "\"}," +
                "{\"key\":\"k\",\"field\":\"rating\",\"reason\":\"" + reason[2] + "\"}," +
                "{\"key\":\"k\",\"field\":\"read-state\",\"reason\":\"" + reason[2] + "\"}," +
                "{\"key\":\"k\",\"field\":\"tags\",\"reason\":\"" + reason[2] + "\"}]\n");
}

TEST(BibtexCliTest, AKeyWithACommaAndAFamilyWithAndReadBackAsOneEntryAndOneAuthor) {
  // The key holds a comma and the family name holds " and ", both of which BibTeX syntax would
  // otherwise split.
  auto written = run_cli({"write-bibtex", "-"}, with_input(R"([{"id":"a,b","type":"book",
      "title":"T","author":[{"family":"Johnson and Johnson"}]}])"));
  ASSERT_EQ(written.exit_code, 0);
  Json out = parsed_output(run_cli({"parse-bibtex", "-"}, with_input(written.out)));
  EXPECT_EQ(out["problems"], Json::array());
  // The comma in the key comes back as "_", and the family returns as one literal name rather than
  // two authors.
  EXPECT_EQ(out["items"], Json::parse(R"([{"id":"a_b","type":"book","title":"T",
      "author":[{"literal":"Johnson and Johnson"}]}])"));
}

TEST(BibtexCliTest, NamesWithASuffixOrABracedCommaReadBackAsWritten) {
  const char* items = R"([{"id":"k","type":"book","title":"T","author":[
      {"family":"Strunk","given":"William","suffix":"Jr."},
      {"family":"Bennett, Jr.","given":"Frank G."}]}])";
  auto written = run_cli({"write-bibtex", "-"}, with_input(items));
  ASSERT_EQ(written.exit_code, 0);
  // A suffix is written in "Family, Suffix, Given" form, and a family holding a comma is wrapped
  // in braces.
  EXPECT_NE(written.out.find("author = {Strunk, Jr., William and {Bennett, Jr.}, Frank G.}"),
            std::string::npos)
      << written.out;
  // An empty list on standard error means no field was dropped.
  EXPECT_EQ(written.err, "[]\n");
  Json out = parsed_output(run_cli({"parse-bibtex", "-"}, with_input(written.out)));
  EXPECT_EQ(out["problems"], Json::array());
  // The parsed items equal the input exactly, suffix and braced family included.
  EXPECT_EQ(out["items"], Json::parse(items));
}

TEST(BibtexCliTest, FailuresAndUsage) {
  auto missing = run_cli({"parse-bibtex", "/nonexistent/x.bib"});
  // A file that cannot be opened exits with 1 and prints the path with the system's message.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "/nonexistent/x.bib: No such file or directory\n");
  auto not_array = run_cli({"write-bibtex", "-"}, with_input("{}"));
  EXPECT_EQ(not_array.exit_code, 1);
  EXPECT_EQ(not_array.err, "the items are not a JSON array\n");
  // Input that is not valid JSON also exits with 1.
  EXPECT_EQ(run_cli({"write-bibtex", "-"}, with_input("[")).exit_code, 1);
  // A missing argument or an extra one is a usage error with exit code 2.
  EXPECT_EQ(run_cli({"parse-bibtex"}).exit_code, 2);
  EXPECT_EQ(run_cli({"write-bibtex", "a", "b"}).exit_code, 2);
}

}  // namespace
}  // namespace vesk::core
