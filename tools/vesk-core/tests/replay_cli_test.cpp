#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli_test.hpp"
#include "golden.hpp"
#include "run_cli.hpp"

namespace vesk::core::testing {
namespace {

std::string library(const char* name) { return std::string(VESK_TEST_DATA) + "/" + name; }

// Two logs: equal stamps in two files, a line stamped earlier but written
// later, entries of a newer schema and of an unknown entity, log authors, and
// a work trashed and restored.
TEST(ReplayCliTest, StateOfTwoLogs) {
  expect_golden(run_cli({"load-library-state", library("replay")}),
                "replay/load-library-state.json");
}

// The state is written a megabyte at a time: the seams between the pieces
// must not show in the one record on its one line.
using ReplayCliFolderTest = CliTest;
TEST_F(ReplayCliFolderTest, AStateOfSeveralMegabytesIsOneRecordOnOneLine) {
  constexpr int kWorks = 6000;
  // The title as the log writes it, and as it reads.
  const std::string written = R"(\\\"Caf\u00e9\" )" + std::string(400, 'x');
  const std::string title = "\\\"Caf\u00e9\" " + std::string(400, 'x');
  {
    std::filesystem::create_directories(Path("lib/log"));
    std::ofstream log(Path("lib/log/aaaaaaaaaaaa.jsonl"), std::ios::binary);
    for (int i = 0; i < kWorks; ++i) {
      char id[27];
      std::snprintf(id, sizeof id, "01HR%022d", i);
      log << R"({"hlc":"2024-03-05T10:00:00.000Z-)" << (1000 + i % 9000)
          << R"(-aaaaaaaaaaaa","entity":"work","id":")" << id << R"(","field":"title","value":")"
          << written << R"(","schema":1})" << '\n';
    }
  }
  CliResult result = Run({"load-library-state", Path("lib")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_GT(result.out.size(), std::size_t{2} << 20);
  OrderedJson lines = output_lines(result.out);
  ASSERT_EQ(lines.size(), 1u);
  const OrderedJson& works = lines[0]["works"];
  ASSERT_EQ(works.size(), std::size_t{kWorks});
  for (const auto& [id, work] : works.items()) {
    ASSERT_EQ(work["id"], id);
    ASSERT_EQ(work["fields"]["title"], title) << id;
  }
  EXPECT_EQ(lines[0]["groups"], OrderedJson::object());
}

TEST(ReplayCliTest, RestoredWorkIsLive) {
  expect_golden(run_cli({"work-to-csl", library("replay"), "01HR0000000000000000000002"}),
                "replay/work-to-csl-restored.json");
}

// "purged" true, then later entries and "purged" false: the work and its note,
// membership, attachment and pair are gone; the attachment's blob is listed.
TEST(ReplayCliTest, PurgedWorkLeavesOnlyItsBlob) {
  expect_golden(run_cli({"load-library-state", library("purge")}), "purge/load-library-state.json");
}

TEST(ReplayCliTest, Groups) {
  for (const char* name : {"groups", "groups-distinct"}) {
    CliResult result = run_cli({"load-library-state", library(name)});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    OrderedJson state = output_lines(result.out).at(0);
    OrderedJson grouping = {{"redirects", state["redirects"]}, {"groups", state["groups"]}};
    EXPECT_EQ(grouping, read_golden(library(name) + "/groups.json"))
        << name << ": " << grouping.dump(2);
  }
}

// Article and preprint; a preprint DOI that is the article's written another
// way, with that preprint trashed; a preprint title edited, and one imported
// again, after the decision.
TEST(ReplayCliTest, ViewsOfArticlesWithTheirPreprints) {
  expect_golden(run_cli({"work-to-csl", library("preprints")}), "preprints/work-to-csl.json");
}

TEST(ReplayCliTest, AnyMemberIdGivesTheGroupsView) {
  CliResult by_preprint =
      run_cli({"work-to-csl", library("preprints"), "01HR00000000000000000000P1",
               "01HR00000000000000000000A1", "01HR0000000000000000000NONE"});
  ASSERT_EQ(by_preprint.exit_code, 0) << by_preprint.err;
  OrderedJson lines = output_lines(by_preprint.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], read_golden(library("preprints/work-to-csl.json"))[0]);
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_TRUE(lines[2].is_null());
}

TEST(ReplayCliTest, Labels) {
  expect_golden(run_cli({"work-labels", library("labels")}), "labels/work-labels.json");
}

TEST(ReplayCliTest, Dois) {
  struct Case {
    const char* command;
    const char* text;
    const char* out;
  } cases[] = {
      {"normalise-doi", " https://doi.org/doi:10.1000/ABC. ", "\"10.1000/abc\"\n"},
      {"normalise-doi", "Doi:10.1000/abc", "null\n"},
      {"is-preprint-doi", "https://doi.org/10.1101/2020.01.01.1", "true\n"},
      {"is-preprint-doi", "10.5194/acp-2020-1", "true\n"},
      {"is-preprint-doi", "10.5194/acp-2020-1-2", "false\n"},
      {"is-preprint-doi", "not a doi", "false\n"},
  };
  for (const Case& c : cases) {
    CliResult result = run_cli({c.command, c.text});
    EXPECT_EQ(result.exit_code, 0) << c.command << " " << c.text;
    EXPECT_EQ(result.out, c.out) << c.command << " " << c.text;
  }
}

TEST(ReplayCliTest, UsageErrors) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"load-library-state"},
                                               {"load-library-state", "a", "b"},
                                               {"work-to-csl"},
                                               {"work-labels"},
                                               {"normalise-doi"},
                                               {"is-preprint-doi", "a", "b"}}) {
    CliResult result = run_cli(args);
    EXPECT_EQ(result.exit_code, 2) << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("usage: vesk-core " + args[0])) << result.err;
  }
}

}  // namespace
}  // namespace vesk::core::testing
