/*
 * Checks the settings, shell and citation commands through the harness, with a fake xdg-open first
 * on PATH that records each call's arguments in the scratch folder. Some commands answer with no
 * library open. Turning off library sync rewrites settings.json while keeping its other keys.
 * Citations escape the markup of titles, and opening a browser accepts only https and starts the
 * opener once.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness_fixture.hpp"

// The settings, shell and citation commands through the command harness.
namespace vesk::cmd::testing {
namespace {

namespace fs = std::filesystem;
class ShellCommandsTest : public HarnessFixture {
 protected:
  // A fake xdg-open writes each call's arguments as one line.
  ShellCommandsTest() {
    // Each call appends its arguments as one line to "opened" in the scratch folder.
    FakeOpener("printf '%s\\n' \"$*\" >> '" + (dir_ / "opened").string() + "'\n");
  }

  // Read gives "" until the opener has run, because the file does not exist yet.
  std::string Opened() const { return Read(dir_ / "opened"); }
};

TEST_F(ShellCommandsTest, AnswersWithoutALibrary) {
  const std::vector<std::string> lines = Lines(R"(list_styles {}
format_citations {"ids":[],"style":"apa"}
library_syncs {}
set_library_syncs {"on":false}
get_setting {"key":"accountToken"}
get_setting {"key":"citeLocalOnly"}
titlebar_default {}
cancel_sign_in {}
about_info {}
)");
  // Nine answers: the style list works with no library, the three commands that need one refuse,
  // and the two settings keys are withheld from the window. The last three answer without a
  // library.
  ASSERT_EQ(lines.size(), 9u);
  ASSERT_TRUE(lines[0].starts_with("ok ")) << lines[0];
  const auto styles = nlohmann::ordered_json::parse(lines[0].substr(3));
  // There are 32 styles, and APA comes first with its id and display name.
  ASSERT_EQ(styles.size(), 32u);
  EXPECT_EQ(styles[0].dump(), R"({"id":"apa","name":"APA 7th edition"})");
  EXPECT_EQ(lines[1], "err No library is open");
  EXPECT_EQ(lines[2], "err No library is open");
  EXPECT_EQ(lines[3], "err No library is open");
  EXPECT_EQ(lines[4], "err That setting is not available to the window.");
  EXPECT_EQ(lines[5], "err That setting is not available to the window.");
  EXPECT_EQ(lines[6], "ok true");
  EXPECT_EQ(lines[7], "ok null");
  EXPECT_NE(lines[8].find(R"("version":"0.8.0")"), std::string::npos) << lines[8];
  // None of these commands created the settings file.
  EXPECT_FALSE(fs::exists(dir_ / "XDG_CONFIG_HOME" / "org.veskoffice.cite" / "settings.json"));
}

TEST_F(ShellCommandsTest, SyncSwitchAndCitationsOfTheOpenLibrary) {
  const fs::path settings = dir_ / "XDG_CONFIG_HOME" / "org.veskoffice.cite" / "settings.json";
  fs::create_directories(settings.parent_path());
  // citeLocalOnly starts as a non-array and uiTheme is set, to show that the write replaces one
  // key and keeps the others.
  std::ofstream(settings) << R"({"citeLocalOnly":"x","uiTheme":"dark"})";
  const std::vector<std::string> lines = Lines(R"(open_default_library {}
set_library_syncs {"on":false}
set_library_syncs {"on":false}
library_syncs {}
create_work {"fields":{"title":"<img src=x onerror=alert(1)>"}}
format_citations {"ids":[],"style":"apa"}
)");
  ASSERT_EQ(lines.size(), 6u);
  ASSERT_TRUE(lines[0].starts_with("ok ")) << lines[0];
  const std::string id = nlohmann::json::parse(lines[0].substr(3))["id"];
  EXPECT_EQ(lines[1], "ok false");
  EXPECT_EQ(lines[2], "ok false");
  // Turning sync off again, and then reading the state, both answer false.
  EXPECT_EQ(lines[3], "ok false");
  std::ifstream in(settings);
  const nlohmann::json written = nlohmann::json::parse(in);
  // Turning sync off records the open library's id in citeLocalOnly, and uiTheme survives.
  EXPECT_EQ(written["citeLocalOnly"], nlohmann::json::array({id}));
  EXPECT_EQ(written["uiTheme"], "dark");
  // Formatting with an empty id list is refused.
  EXPECT_EQ(lines[5], "err Choose at least one reference to cite");

  ASSERT_TRUE(lines[4].starts_with("ok ")) << lines[4];
  const std::string work = nlohmann::json::parse(lines[4].substr(3))["id"];
  const nlohmann::json one = {{"ids", {work}}, {"style", "apa"}};
  const nlohmann::json two = {{"ids", {work, "nope"}}, {"style", "apa"}};
  // A new session reopens the library and cites the stored work, first alone and then with an
  // unknown id.
  const std::vector<std::string> cited =
      Lines("open_default_library {}\nformat_citations " + one.dump() + "\nformat_citations " +
            two.dump() + "\n");
  ASSERT_EQ(cited.size(), 3u);
  ASSERT_TRUE(cited[1].starts_with("ok ")) << cited[1];
  const auto result = nlohmann::ordered_json::parse(cited[1].substr(3));
  // The combined html is the single entry wrapped in a paragraph, and the title's markup is
  // escaped, so no "<img" appears.
  EXPECT_EQ(result["html"], "<p>" + result["entries"][0]["html"].get<std::string>() + "</p>");
  EXPECT_EQ(result["html"].get<std::string>().find("<img"), std::string::npos);
  // One unknown id fails the whole request.
  EXPECT_EQ(cited[2], "err No record nope");
}

TEST_F(ShellCommandsTest, OpenInBrowserStartsTheOpenerOnceForASecureAddress) {
  const std::vector<std::string> lines = Lines(R"(open_in_browser {"url":"http://example.com"})"
                                               "\n"
                                               R"(open_in_browser {"url":"https://example.com"})"
                                               "\n");
  ASSERT_EQ(lines.size(), 2u);
  // A plain http address is refused, and the https one answers at once while the opener runs
  // separately.
  EXPECT_EQ(lines[0], "err Only a secure web address can be opened");
  EXPECT_EQ(lines[1], "ok null");
  // The opener runs on its own; wait for its line (at most 20 s on a loaded machine).
  for (int i = 0; i < 2000 && !Opened().ends_with('\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A short extra wait lets any unexpected second call land before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Opened(), "https://example.com\n");
}

}  // namespace
}  // namespace vesk::cmd::testing
