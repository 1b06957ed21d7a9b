/*
 * Checks the about-box helpers against fixed expectations: how suite_display_name cleans a program
 * name and version tag, what keep_name_chars lets through, which build facts suite_build_info
 * fills in, and the member order about_to_json writes. The tests use only values and touch no
 * files or environment, except that build info reflects how this binary was built.
 */
#include "vesk/suite/about.hpp"

#include <gtest/gtest.h>

#include "vesk/suite/version.hpp"

namespace vesk::suite {
namespace {

// Each case reads across as name, tag and expected text. Both name and tag are trimmed, and
// characters outside the allowed set are dropped: "Cit" loses its last character, and the tag's
// inner space disappears while '+' and '-' stay. A name that ends up empty leaves "VeskOffice"
// alone, and a tag that ends up empty drops the version.
TEST(AboutTest, SuiteDisplayNameFollowsItsRules) {
  struct Case {
    const char* name;
    const char* tag;
    const char* shown;
  } cases[] = {
      {"Zavo", "0.8.0", "VeskOffice Zavo 0.8.0"},
      {"VeskCite", "0.8.0", "VeskOffice Cite 0.8.0"},  // "Vesk" goes before a capital
      {"Veskcite", "0.8.0", "VeskOffice Veskcite 0.8.0"},
      {"Vesk", "0.8.0", "VeskOffice Vesk 0.8.0"},
      {" Vesk Cite ", "0.8.0", "VeskOffice VeskCite 0.8.0"},  // a space is no capital
      {" Cit\xC3\xA9 ", " 0.8 beta+1 ", "VeskOffice Cit 0.8beta+1"},
      {"\u2003Zavo\u00A0", "\u20031.0-rc.2\u00A0", "VeskOffice Zavo 1.0-rc.2"},
      {"", "0.8.0", "VeskOffice"},
      {"!?", "0.8.0", "VeskOffice"},
      {"Zavo", "", "VeskOffice Zavo"},
      {"Zavo", "(!)", "VeskOffice Zavo"},
  };
  for (const Case& c : cases) {
    // Streaming the name and tag labels the failing case, since the table itself carries no case
    // names.
    EXPECT_EQ(suite_display_name(c.name, c.tag), c.shown) << c.name << " / " << c.tag;
  }
}

TEST(AboutTest, KeepNameCharsKeepsAsciiLettersDigitsAndTheExtras) {
  // The second argument lists the extra characters to keep. With none, only the ASCII letters and
  // digits of "a-Z 9.+_…" survive, giving "aZ9". With ".+-" the result is "a-Z9.+", and the space,
  // the underscore and the non-ASCII bytes still go.
  EXPECT_EQ(keep_name_chars("a-Z 9.+_\xC3\xA9", ""), "aZ9");
  EXPECT_EQ(keep_name_chars("a-Z 9.+_\xC3\xA9", ".+-"), "a-Z9.+");
}

TEST(AboutTest, BuildInfoCarriesTheCallersTextsAndThisBuildsFacts) {
  const About about = suite_build_info("Zavo", kProgramVersion, "WebKitGTK 2.50.6");
  EXPECT_EQ(about.app, "Zavo");
  // The version is passed in as kProgramVersion, so this check also pins that constant to "0.8.0".
  EXPECT_EQ(about.version, "0.8.0");
  EXPECT_EQ(about.framework, "WebKitGTK 2.50.6");
  EXPECT_EQ(about.suite_version, "0.8.0");
  EXPECT_FALSE(about.target.empty());
  EXPECT_TRUE(about.profile == "release" || about.profile == "debug") << about.profile;
  // Either git named the commit, or the state says why not.
  if (about.git_state.starts_with("git failed")) {
    // When git could not be run, no commit is named; otherwise the commit is cut to 10 characters
    // and git_state follows the modified flag.
    EXPECT_EQ(about.commit, "");
  } else {
    EXPECT_EQ(about.commit.size(), 10u) << about.commit;
    EXPECT_EQ(about.git_state, about.modified ? "modified, from git" : "clean, from git");
  }
}

TEST(AboutTest, RecordKeepsItsDeclaredMemberOrder) {
  // Aggregate initialization follows the declared member order, and the expected JSON lists the
  // same members in the same order under camel-case keys.
  const About about{
      "Zavo", "0.8.0",           "0.8.0", "0.8.0-r19",        "",        "7868b666b9",      "",
      false,  "clean, from git", "",      "x86_64-linux-gnu", "release", "WebKitGTK 2.50.6"};
  EXPECT_EQ(about_to_json(about).dump(),
            R"({"app":"Zavo","version":"0.8.0","suiteVersion":"0.8.0","release":"0.8.0-r19",)"
            R"("build":"","commit":"7868b666b9","commitDate":"","modified":false,)"
            R"("gitState":"clean, from git","built":"","target":"x86_64-linux-gnu",)"
            R"("profile":"release","framework":"WebKitGTK 2.50.6"})");
}

}  // namespace
}  // namespace vesk::suite
