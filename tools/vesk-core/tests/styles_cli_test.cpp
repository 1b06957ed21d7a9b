#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "vesk/cite/json.hpp"
#include "vesk/cite/styles.hpp"

namespace vesk::core {
namespace {

struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs vesk-core with `args` (already quoted for the shell).
Ran vesk_core(const std::string& args) {
  Ran ran;
  std::string err_path = testing::TempDir() + "vesk-core-styles-" +
                         testing::UnitTest::GetInstance()->current_test_info()->name() + ".err";
  FILE* pipe = popen((std::string(VESK_CORE) + " " + args + " 2>'" + err_path + "'").c_str(), "r");
  if (!pipe) return ran;
  char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, n);
  int status = pclose(pipe);
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_path);
  std::stringstream err;
  err << in.rdbuf();
  ran.err = err.str();
  std::remove(err_path.c_str());
  return ran;
}

std::string data(const std::string& name) {
  return std::string("'").append(VESK_TEST_DATA).append("/").append(name).append("'");
}

cite::Json rows_of(const Ran& ran) {
  EXPECT_EQ(ran.exit, 0) << ran.err;
  auto parsed = cite::read_json(ran.out);
  EXPECT_TRUE(parsed && parsed->is_array()) << ran.out;
  return parsed ? *parsed : cite::Json::array();
}

TEST(StylesCliTest, BuiltinStylesListsTheTableInOrder) {
  cite::Json rows = rows_of(vesk_core("builtin-styles"));
  ASSERT_EQ(rows.size(), cite::BUILTIN_STYLES.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["id"], cite::BUILTIN_STYLES[i].id);
    EXPECT_EQ(rows[i]["label"], cite::BUILTIN_STYLES[i].label);
  }
}

TEST(StylesCliTest, IsNoteStyle) {
  EXPECT_EQ(vesk_core("is-note-style chicago-notes").out, "true\n");
  for (const char* id : {"journal-of-hydrology", "apa", "nope"}) {
    Ran ran = vesk_core(std::string("is-note-style ") + id);
    EXPECT_EQ(ran.exit, 0);
    EXPECT_EQ(ran.out, "false\n") << id;
  }
  EXPECT_EQ(vesk_core("is-note-style").exit, 2);
}

TEST(StylesCliTest, FormatWritesRowsWithFieldsInOrder) {
  Ran ran = vesk_core("format-with-style apa " + data("two-works.json"));
  cite::Json rows = rows_of(ran);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(ran.out.starts_with(R"([{"id":"W1","text":")")) << ran.out;
  EXPECT_NE(ran.out.find(R"(","html":")"), std::string::npos);
  EXPECT_NE(ran.out.find(R"x(","in_text":"(Smith, 2020a)"})x"), std::string::npos) << ran.out;
  EXPECT_NE(rows[0]["in_text"], rows[1]["in_text"]);
}

TEST(StylesCliTest, AliasIsByteIdenticalToItsStyle) {
  Ran alias = vesk_core("format-with-style journal-of-hydrology " + data("two-works.json"));
  Ran harvard = vesk_core("format-with-style elsevier-harvard " + data("two-works.json"));
  EXPECT_EQ(alias.exit, 0);
  EXPECT_EQ(alias.out, harvard.out);
}

TEST(StylesCliTest, FailuresAreOneSentenceOnStandardError) {
  Ran wrong_case = vesk_core("format-with-style APA " + data("two-works.json"));
  EXPECT_EQ(wrong_case.exit, 1);
  EXPECT_EQ(wrong_case.out, "");
  EXPECT_EQ(wrong_case.err, "No citation style \"APA\"\n");

  Ran names = vesk_core("format-with-style apa " + data("author-as-text.json"));
  EXPECT_EQ(names.exit, 1);
  EXPECT_EQ(names.err, "Cannot format W1: author is not a list of names\n");

  Ran missing = vesk_core("format-with-style apa " + data("no-such-file.json"));
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find("no-such-file.json"), std::string::npos) << missing.err;

  EXPECT_EQ(vesk_core("format-with-style apa").exit, 2);
}

}  // namespace
}  // namespace vesk::core
