/*
 * Tests duplicate detection and merging through the command-line tool. Each test copies a fixture
 * library from the test data into its scratch folder and runs commands at one fixed --now. Logs
 * gives the bytes of every log, so tests can check that a command wrote nothing. Receive appends
 * lines as if they came from another computer's log. The commands cover derived identity keys,
 * text folding, key refreshing, finding pairs with their strength, keeping pairs apart, settling
 * after a sync, and merging and splitting by "a:b" pair ids.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_test.hpp"
#include "golden.hpp"

namespace vesk::core::testing {
namespace {

namespace fs = std::filesystem;

// Work ids in the dedup-pairs fixture: the D pair is found as duplicates, and the N pair only
// after the received DOI lines.
const std::string kD01 = "01HR0000000000000000000D01";
const std::string kD02 = "01HR0000000000000000000D02";
const std::string kN01 = "01HR0000000000000000000N01";
const std::string kN02 = "01HR0000000000000000000N02";
const std::string kNow = "1709769600000";  // 2024-03-07, after every fixture entry

// A copy of a fixture library that the commands may write to.
class DedupCliTest : public CliTest {
 protected:
  // A recursive copy into lib_, so the fixture's log folder and other files come along and the
  // original stays untouched.
  void Copy(const std::string& fixture) {
    fs::copy(fs::path(VESK_TEST_DATA) / fixture, lib_, fs::copy_options::recursive);
  }
  // Runs at a fixed time after every fixture entry.
  CliResult Vesk(std::vector<std::string> args) {
    // Every command here sees the same clock, so entries written in one run are comparable with
    // fixture entries.
    args.insert(args.begin(), {"--now", kNow});
    return Run(args);
  }
  // The JSON a command that must succeed prints, members in their order.
  OrderedJson Parsed(const std::vector<std::string>& args) {
    CliResult result = Vesk(args);
    EXPECT_EQ(result.exit_code, 0) << args[0] << ": " << result.err;
    EXPECT_EQ(result.err, "");
    // Parsing without exceptions turns bad output into a discarded value that fails the comparison
    // instead of aborting the test.
    return OrderedJson::parse(result.out, nullptr, false);
  }
  // Every log's name and bytes.
  std::string Logs() {
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(fs::path(lib_) / "log")) files.push_back(f.path());
    std::sort(files.begin(), files.end());
    std::string all;
    // Each log contributes its file name and full contents, so an added, changed or new log file
    // changes the string.
    for (const auto& f : files) all += f.filename().string() + "\n" + Slurp(f) + "\n";
    return all;
  }
  // Lines as another computer's log brings them in a sync.
  void Receive(const std::string& lines) {
    // Appends to a log named like another computer's device id, the same id that ends the hlc of
    // the lines written into it.
    std::ofstream(fs::path(lib_) / "log" / "bbbbbbbbbbbb.jsonl", std::ios::app) << lines;
  }

  const std::string lib_ = Path("library");
};

TEST_F(DedupCliTest, IdentityKeysOfOneItem) {
  Copy("dedup-pairs");
  // Each item is written to a file and must produce exactly the given identity keys; "[]" means
  // none.
  struct Case {
    const char* item;
    const char* keys;
  } cases[] = {
      {R"({"DOI":"https://doi.org/doi:10.1000/ABC."})",
       R"([{"keying":2,"kind":"doi","value":"10.1000/abc"}])"},
      {R"({"DOI":"Doi:10.1/x"})", "[]"},
      {R"({"ISBN":"0-816-52066-6"})", R"([{"keying":2,"kind":"isbn","value":"9780816520664"}])"},
      {R"({"ISBN":"ISBN 0-816-52066-6"})", "[]"},
      {R"({"ISBN":["X","0-816-52066-6"]})", "[]"},
      {R"({"type":"chapter","ISBN":"0-816-52066-6"})", "[]"},
      {R"({"number":"math/0307200v3"})", R"([{"keying":2,"kind":"arxiv","value":"math/0307200"}])"},
      {R"({"number":"4HIWAAAAYAAJ","arxiv":"1234.5678"})", "[]"},
      {R"({"title":"The Gnats and Gnus Document Preparation System",
           "issued":{"date-parts":[[1986]]},"author":[{"family":"Aamport","given":"Alan"}]})",
       R"([{"keying":2,"kind":"title-year-author",)"
       R"("value":"the gnats and gnus document preparation system|1986|aamport"},)"
       R"({"keying":2,"kind":"title-author",)"
       R"("value":"the gnats and gnus document preparation system|aamport"}])"},
  };
  fs::path file = Path("item.json");
  for (const auto& c : cases) {
    // The one item file is overwritten for each case, so no case sees the previous item.
    std::ofstream(file, std::ios::trunc) << c.item;
    CliResult result = Vesk({"identity-keys", file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, std::string(c.keys) + "\n") << c.item;
  }
}

TEST_F(DedupCliTest, FoldTextAndTheIndexOfStoredKeys) {
  // The test expects the leading spaces dropped and the rest folded to lower-case ASCII with
  // single spaces.
  EXPECT_EQ(Vesk({"fold-text",
                  "  \xC3\x9C"
                  "ber den Ring\xE2\x80\x94\xC3\x85!"})
                .out,
            "\"uber den ring a\"\n");
  Copy("dedup-colon");
  // Both works store one DOI key; the later id in byte order wins it.
  EXPECT_EQ(Vesk({"work-keys", lib_}).out, R"([["doi","10.4000/x","X:Y"]])"
                                           "\n");
}

TEST_F(DedupCliTest, RefreshWritesOnceThenNothing) {
  Copy("dedup-pairs");
  // The first refresh reports 7 keys written to the fixture's logs.
  EXPECT_EQ(Vesk({"refresh-keys", lib_}).out, "7\n");
  const std::string bytes = Logs();
  // A second refresh finds nothing to change and must leave every log byte for byte as it was.
  EXPECT_EQ(Vesk({"refresh-keys", lib_}).out, "0\n");
  EXPECT_EQ(Logs(), bytes);
  // A key without a keying, equal to the derived one, stays beside it.
  OrderedJson view = Parsed({"work-to-csl", lib_, "01HR0000000000000000000K01"});
  // The key with keying 0 comes first and the derived one with keying 2 follows; neither replaces
  // the other.
  EXPECT_EQ(view["fields"]["keys"],
            OrderedJson::parse(R"([{"keying":0,"kind":"doi","value":"10.2000/k"},
                                   {"keying":2,"kind":"doi","value":"10.2000/k"}])"));
}

TEST_F(DedupCliTest, FindDuplicatesWithEvidenceAndStrength) {
  Copy("dedup-pairs");
  // find-duplicates compares stored keys, so the refresh has to come before it.
  ASSERT_EQ(Vesk({"refresh-keys", lib_}).exit_code, 0);
  // The DOI pair is strong; the pair of titles 18/25 alike by one author is
  // not; "A study of 12 mice" and "A study of 14 mice" are no pair.
  expect_golden(Vesk({"find-duplicates", lib_}), "dedup-pairs/find-duplicates.json");
}

TEST_F(DedupCliTest, KeptApartUntilTheyShareANewKey) {
  Copy("dedup-pairs");
  ASSERT_EQ(Vesk({"refresh-keys", lib_}).exit_code, 0);
  // true means the pair was newly kept apart; the ids are given in the order opposite to their
  // byte order.
  EXPECT_EQ(Vesk({"keep-separate", lib_, kN02, kN01}).out, "true\n");
  auto pairs = [&] {
    std::vector<std::string> ids;
    // Each reported pair is written as "a b", giving a list that compares in one expression.
    for (const auto& pair : Parsed({"find-duplicates", lib_})) {
      ids.push_back(pair["a"].get<std::string>() + " " + pair["b"].get<std::string>());
    }
    return ids;
  };
  EXPECT_EQ(pairs(), std::vector<std::string>{kD01 + " " + kD02});
  // The same pair with its ids the other way round is already kept apart, so the command answers
  // false.
  EXPECT_EQ(Vesk({"keep-separate", lib_, kN01, kN02}).out, "false\n");

  // Both N works receive a DOI differing only in case, which normalizes to one key.
  Receive(R"({"hlc":"2024-03-06T00:00:00.000Z-0000-bbbbbbbbbbbb","entity":"work","id":")" + kN01 +
          R"(","field":"DOI","value":"10.5000/n","schema":1})"
          "\n"
          R"({"hlc":"2024-03-06T00:00:00.001Z-0000-bbbbbbbbbbbb","entity":"work","id":")" +
          kN02 +
          R"(","field":"DOI","value":"10.5000/N","schema":1})"
          "\n");
  EXPECT_EQ(pairs().size(), 1u);  // the stored keys do not know the DOI yet
  // Two key changes are written, one for each N work, and the shared key now pairs them despite
  // keep-separate.
  EXPECT_EQ(Vesk({"refresh-keys", lib_}).out, "2\n");
  EXPECT_EQ(pairs(), (std::vector<std::string>{kD01 + " " + kD02, kN01 + " " + kN02}));
}

TEST_F(DedupCliTest, SettleMergesTheDoiPairOnce) {
  Copy("dedup-pairs");
  // The first settle merges and prints what it did; the second has nothing left and prints an
  // empty list.
  expect_golden(Vesk({"settle-after-sync", lib_}), "dedup-pairs/settle-after-sync.json");
  CliResult again = Vesk({"settle-after-sync", lib_});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "[]\n");
}

TEST_F(DedupCliTest, SettledSurvivorKeepsTheRicherValues) {
  Copy("dedup-settle");
  // Settling this fixture merges exactly one pair, and S01 is kept.
  OrderedJson merges = Parsed({"settle-after-sync", lib_});
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0]["kept"], "01HR0000000000000000000S01");
  // Looking up the merged-away id S02 resolves to the survivor S01, whose fields are the ones
  // checked below.
  OrderedJson view = Parsed({"work-to-csl", lib_, "01HR0000000000000000000S02"});
  EXPECT_EQ(view["id"], "01HR0000000000000000000S01");
  EXPECT_EQ(view["fields"]["type"], "article-journal");
  EXPECT_EQ(view["fields"]["title"], "Seeing the Forest for the Trees in Big Log");
  EXPECT_EQ(view["fields"]["date-added"], "2020-01-01T00:00:00Z");
}

TEST_F(DedupCliTest, ABookAndItsChapterAreNeverMergedByTheirIsbn) {
  Copy("dedup-gaonkar");
  // Before settling, the book and its chapter are reported as a pair, but not a strong one, and
  // settle merges nothing.
  OrderedJson before = Parsed({"find-duplicates", lib_});
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["strong"], false);
  EXPECT_EQ(Vesk({"settle-after-sync", lib_}).out, "[]\n");
  // The refresh took away the book's ISBN that the chapter was keyed by, and
  // their titles are too short to be compared.
  EXPECT_EQ(Parsed({"find-duplicates", lib_}).size(), 0u);
}

TEST_F(DedupCliTest, AnIdWithAColonFailsAndWritesNothing) {
  Copy("dedup-colon");
  const std::string bytes = Logs();
  const std::string sentence =
      "X:Y has a colon in it, and a pair's id is two work ids with one between them\n";
  const std::string w01 = "01HR0000000000000000000W01";
  // settle-after-sync fails too, because the fixture itself holds the work X:Y.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"merge-duplicates", lib_, w01 + ":X:Y"},
           {"keep-separate", lib_, "X:Y", w01},
           {"split-merge", lib_, w01, "X:Y"},
           {"settle-after-sync", lib_},
       }) {
    CliResult result = Vesk(args);
    EXPECT_EQ(result.exit_code, 1) << args[0];
    EXPECT_EQ(result.err, sentence) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    // Each failure is checked against the same snapshot, so no command may have written before
    // failing.
    EXPECT_EQ(Logs(), bytes) << args[0];
  }
}

TEST_F(DedupCliTest, MergeAndSplitAgain) {
  Copy("dedup-pairs");
  ASSERT_EQ(Vesk({"refresh-keys", lib_}).exit_code, 0);
  // Pair ids are "a:b"; after the merge, D02 resolves to D01. The pair naming an unknown work is
  // not counted, leaving 1.
  EXPECT_EQ(Vesk({"merge-duplicates", lib_, kD02 + ":" + kD01, kN01 + ":nobody"}).out, "1\n");
  EXPECT_EQ(Parsed({"work-to-csl", lib_, kD02})["id"], kD01);
  // Splitting gives D02 back its own id.
  EXPECT_EQ(Vesk({"split-merge", lib_, kD01, kD02}).out, "true\n");
  EXPECT_EQ(Parsed({"work-to-csl", lib_, kD02})["id"], kD02);
  // A pair id without a colon is a usage error with exit code 2, not a failure of the command.
  EXPECT_EQ(Vesk({"merge-duplicates", lib_, "no-colon"}).exit_code, 2);
}

}  // namespace
}  // namespace vesk::core::testing
