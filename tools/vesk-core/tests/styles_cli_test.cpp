/*
 * Runs vesk-core's style commands as a child process and checks what they print. builtin-styles
 * must list cite::BUILTIN_STYLES in table order, and is-note-style prints a JSON boolean.
 * format-with-style writes a JSON array of rows, one per work, and an alias id must produce output
 * byte for byte equal to its target style. Failures print one line on standard error and exit with
 * 1, while a wrong argument count exits with 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_cli.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/citing/styles.hpp"

namespace vesk::core {
namespace {

using testing::CliResult;
using testing::run_cli;

std::string data(const std::string& name) { return std::string(VESK_TEST_DATA) + "/" + name; }

// Records a failure on a nonzero exit or on output that is not a JSON array. Unparsable output
// gives an empty array, so the callers' size checks fail without indexing into nothing.
vesk::Json rows_of(const CliResult& ran) {
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  auto parsed = vesk::read_json(ran.out);
  EXPECT_TRUE(parsed && parsed->is_array()) << ran.out;
  return parsed ? *parsed : vesk::Json::array();
}

TEST(StylesCliTest, BuiltinStylesListsTheTableInOrder) {
  vesk::Json rows = rows_of(run_cli({"builtin-styles"}));
  ASSERT_EQ(rows.size(), cite::BUILTIN_STYLES.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["id"], cite::BUILTIN_STYLES[i].id);
    EXPECT_EQ(rows[i]["label"], cite::BUILTIN_STYLES[i].label);
  }
}

TEST(StylesCliTest, IsNoteStyle) {
  EXPECT_EQ(run_cli({"is-note-style", "chicago-notes"}).out, "true\n");
  // An unknown id such as "nope" prints false with exit code 0 rather than failing.
  for (const char* id : {"journal-of-hydrology", "apa", "nope"}) {
    CliResult ran = run_cli({"is-note-style", id});
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.out, "false\n") << id;
  }
  EXPECT_EQ(run_cli({"is-note-style"}).exit_code, 2);
}

TEST(StylesCliTest, FormatWritesRowsWithFieldsInOrder) {
  CliResult ran = run_cli({"format-with-style", "apa", data("two-works.json")});
  vesk::Json rows = rows_of(ran);
  ASSERT_EQ(rows.size(), 2u);
  // Checking the raw text as well as the parsed rows pins the key order id, text, html, in_text,
  // which a parsed comparison would not show.
  EXPECT_TRUE(ran.out.starts_with(R"([{"id":"W1","text":")")) << ran.out;
  EXPECT_NE(ran.out.find(R"(","html":")"), std::string::npos);
  // The "a" suffix shows that the two works are disambiguated, which the next line confirms by
  // their differing in-text citations.
  EXPECT_NE(ran.out.find(R"x(","in_text":"(Smith, 2020a)"})x"), std::string::npos) << ran.out;
  EXPECT_NE(rows[0]["in_text"], rows[1]["in_text"]);
}

TEST(StylesCliTest, AliasIsByteIdenticalToItsStyle) {
  CliResult alias = run_cli({"format-with-style", "journal-of-hydrology", data("two-works.json")});
  CliResult harvard = run_cli({"format-with-style", "elsevier-harvard", data("two-works.json")});
  EXPECT_EQ(alias.exit_code, 0);
  EXPECT_EQ(alias.out, harvard.out);
}

TEST(StylesCliTest, FailuresAreOneSentenceOnStandardError) {
  // Style ids are case-sensitive: "APA" is not found.
  CliResult wrong_case = run_cli({"format-with-style", "APA", data("two-works.json")});
  EXPECT_EQ(wrong_case.exit_code, 1);
  EXPECT_EQ(wrong_case.out, "");
  EXPECT_EQ(wrong_case.err, "No citation style \"APA\"\n");

  CliResult names = run_cli({"format-with-style", "apa", data("author-as-text.json")});
  EXPECT_EQ(names.exit_code, 1);
  EXPECT_EQ(names.err, "Cannot format W1: author is not a list of names\n");

  CliResult missing = run_cli({"format-with-style", "apa", data("no-such-file.json")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no-such-file.json"), std::string::npos) << missing.err;

  // A missing file argument is a usage error, so it exits with 2, not 1.
  EXPECT_EQ(run_cli({"format-with-style", "apa"}).exit_code, 2);
}

}  // namespace
}  // namespace vesk::core
