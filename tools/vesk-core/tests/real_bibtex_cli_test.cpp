// vesk-core on the .bib files of Debian's TeX packages, fetched into the build
// folder before these tests run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_cli.hpp"
#include "vesk/base/json.hpp"

namespace vesk::core {
namespace {

using testing::run_cli;
using vesk::Json;

// Every sample path is rooted at VESK_BIB_SAMPLES, a folder prefix the build supplies, with the
// TeX Live bib tree beneath it.
const std::string kBib = VESK_BIB_SAMPLES "/usr/share/texlive/texmf-dist/bibtex/bib";
const std::string kXampl = kBib + "/base/xampl.bib";

// Runs parse-bibtex on one file and returns its JSON output. A nonzero exit or unreadable output
// is recorded as a non-fatal failure and an empty object comes back, so the test goes on and each
// later field check fails on its own.
Json parse_bibtex(const std::string& path) {
  auto run = run_cli({"parse-bibtex", path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto json = vesk::read_json(run.out);
  EXPECT_TRUE(json.ok()) << path;
  return json.ok() ? *json : Json::object();
}

// Linear search of parse["items"] for the first entry whose "id" equals id. When nothing matches
// it records a failure and returns an empty object, so every field read from it compares unequal.
Json item(const Json& parse, std::string_view id) {
  for (const auto& it : parse["items"]) {
    if (it["id"] == id) return it;
  }
  ADD_FAILURE() << "no item " << id;
  return Json::object();
}

TEST(RealBibtexCliTest, XamplReadsAsBibtexMeantIt) {
  Json parse = parse_bibtex(kXampl);
  EXPECT_EQ(parse["items"].size(), 36u);
  EXPECT_EQ(parse["problems"], Json::array());
  Json full = item(parse, "inproceedings-full");
  EXPECT_EQ(full["type"], "paper-conference");
  EXPECT_EQ(full["container-title"],
            "Proc. Fifteenth Annual ACM Symposium on the Theory of Computing");
  EXPECT_EQ(full["publisher"], "The OX Association for Computing Machinery");
  // Both publisher values of this entry survive parsing, one under "publisher" and the other under
  // "bibtex-publisher". The round-trip test below depends on this pair.
  EXPECT_EQ(full["bibtex-publisher"], "Academic Press");
  EXPECT_EQ(full["issued"], Json::parse(R"({"date-parts":[[1983,3]]})"));
  // A page range comes out with an en dash (U+2013) between the two numbers.
  EXPECT_EQ(full["page"], "133\u2013139");
  EXPECT_EQ(full["issue"], "17");
  EXPECT_EQ(full["author"][0], Json::parse(R"({"family":"Oaho","given":"Alfred V."})"));
  // The expected container title keeps the backslash of the TeX command as literal text.
  EXPECT_EQ(item(parse, "article-minimal")["container-title"], "\\mboxG-Animal's Journal");
}

TEST(RealBibtexCliTest, BiblatexExamplesReadWithTheirStrings) {
  Json parse = parse_bibtex(kBib + "/biblatex/biblatex/biblatex-examples.bib");
  EXPECT_EQ(parse["items"].size(), 92u);
  EXPECT_EQ(parse["problems"], Json::array());
  Json baez = item(parse, "baez/article");
  EXPECT_EQ(baez["container-title"], "Theory and Applications of Categories");
  EXPECT_EQ(baez["issued"], Json::parse(R"({"date-parts":[[2004]]})"));
  // The eprint id is expected under "number", and the eprint type under a "bibtex-" prefixed key.
  EXPECT_EQ(baez["number"], "math/0307200v3");
  EXPECT_EQ(baez["bibtex-eprinttype"], "arxiv");
  EXPECT_EQ(baez["author"][0], Json::parse(R"({"family":"Baez","given":"John C."})"));
  for (const char* id :
       {"baez/online", "almendro", "aristotle:rhetoric"}) {  // online, patent, mvbook
    // Each of these ids is expected to get the fallback type "document".
    EXPECT_EQ(item(parse, id)["type"], "document") << id;
  }
  EXPECT_EQ(item(parse, "aristotle:rhetoric")["publisher"], "Cambridge University Press");
}

// Its speed is a figure of bench/bibtex_bench.cpp: a busy machine must not fail a test.
TEST(RealBibtexCliTest, TugboatReadsWhole) {
  Json parse = parse_bibtex(kBib + "/beebe/tugboat.bib");
  // The whole file must be read, with all 4839 entries and no problems. Only the result is checked
  // here, not the time it takes.
  EXPECT_EQ(parse["items"].size(), 4839u);
  EXPECT_EQ(parse["problems"], Json::array());
  Json title_page = item(parse, "Anonymous:1980:TP");
  EXPECT_EQ(title_page["container-title"], "TUGboat");
  EXPECT_EQ(title_page["issued"], Json::parse(R"({"date-parts":[[1980,10]]})"));
  // A single page is still written as a range whose two ends are equal.
  EXPECT_EQ(title_page["page"], "1\u20131");
  EXPECT_EQ(title_page["bibtex-issn-l"], "0896-3207");
}

// Parses xampl, writes the items to a temporary JSON file, runs write-bibtex on it, writes that
// output to a temporary .bib file and parses it again. The pid in both file names keeps concurrent
// test processes apart.
TEST(RealBibtexCliTest, XamplRoundTripLosesOnlyTheRepeatedPublishers) {
  Json first = parse_bibtex(kXampl);
  auto items_path = std::filesystem::temp_directory_path() /
                    ("xampl-items-" + std::to_string(::getpid()) + ".json");
  std::ofstream(items_path) << first["items"].dump();
  auto written = run_cli({"write-bibtex", items_path.string()});
  // The items file is removed before the ASSERT, which would otherwise return early and leave the
  // file behind.
  std::filesystem::remove(items_path);
  ASSERT_EQ(written.exit_code, 0) << written.err;
  auto bib_path = std::filesystem::temp_directory_path() /
                  ("xampl-written-" + std::to_string(::getpid()) + ".bib");
  std::ofstream(bib_path) << written.out;
  Json again = parse_bibtex(bib_path.string());
  std::filesystem::remove(bib_path);

  // write-bibtex reports each field it drops as a JSON array on standard error. Only the two
  // publisher fields are expected there.
  const char* repeated = "the entry already has a field of that name, and BibTeX keeps one";
  EXPECT_EQ(Json::parse(written.err), Json::parse(std::string(R"([
      {"key":"inproceedings-full","field":"publisher","reason":")") +
                                                  repeated + R"("},
      {"key":"proceedings-full","field":"publisher","reason":")" +
                                                  repeated + R"("}])"));
  EXPECT_EQ(again["problems"], Json::array());
  ASSERT_EQ(again["items"].size(), first["items"].size());
  // The items must come back in the same order. Each one must equal its first parse once the
  // publisher pair is reduced to the single field the export keeps.
  for (std::size_t i = 0; i < first["items"].size(); ++i) {
    Json expected = first["items"][i];
    if (expected.contains("bibtex-publisher") && expected.contains("publisher")) {
      // The export keeps `publisher` from bibtex-publisher, which sorts first.
      expected["publisher"] = expected["bibtex-publisher"];
      expected.erase("bibtex-publisher");
    }
    EXPECT_EQ(again["items"][i], expected) << expected["id"];
  }
}

}  // namespace
}  // namespace vesk::core
