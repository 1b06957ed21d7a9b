/*
 * Checks that the window's allow lists decide from the key text alone, and that
 * get_setting_for_window and set_setting_for_window refuse any other key before the settings file
 * is touched, while allowed keys go through the same file that read_setting and write_setting use.
 * The fixture points XDG_CONFIG_HOME at a scratch folder, so each file test starts with no
 * settings file.
 */
#include "vesk/settings/window_settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "vesk/settings/settings_file.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::settings {
namespace {

namespace fs = std::filesystem;

TEST(WindowSettingsTest, AllowListsLookAtTheKeyAlone) {
  // read and write are the expected answers of window_may_read_setting and
  // window_may_write_setting; accountSite is the one case that may be read but not written.
  struct Case {
    std::string key;
    bool read;
    bool write;
  } cases[] = {
      {"uiTheme", true, true},
      {"titlebar", true, true},
      {"viewPrefs", true, true},
      {"accountName", true, true},
      {"accountState", true, true},
      {"accountCache", true, true},
      {"accountSite", true, false},
      {"accountToken", false, false},
      {"citeLocalOnly", false, false},
      {"uitheme", false, false},
      {"UI.x", false, false},
      {"ui.", false, false},
      {"ui.a", true, true},
      {"ui.Az09-._", true, true},
      {"ui." + std::string(64, 'x'), true, true},
      {"ui." + std::string(65, 'x'), false, false},
      {"ui.a b", false, false},
      {"ui.\xC3\xA9", false, false},
      {"ui/a", false, false},
      {"", false, false},
  };
  // Streaming c.key names the failing case in the test output.
  for (const Case& c : cases) {
    EXPECT_EQ(window_may_read_setting(c.key), c.read) << c.key;
    EXPECT_EQ(window_may_write_setting(c.key), c.write) << c.key;
  }
}

class WindowSettingsFileTest : public ::testing::Test {
 protected:
  WindowSettingsFileTest() { environment_.Set("XDG_CONFIG_HOME", dir_); }

  // Declared before dir_, so scratch_ already exists when dir_ is initialized from its path.
  testing::ScratchFolder scratch_;
  fs::path dir_ = scratch_.path();
  testing::ScopedEnvironment environment_;
};

TEST_F(WindowSettingsFileTest, RefusedKeysAreNeitherReadNorWritten) {
  auto refused = set_setting_for_window("accountToken", "stolen");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(print_cite_error(refused.error()), "That setting is not available to the window.");
  // The settings folder does not exist, which shows the refusal came before any path lookup or
  // file access.
  EXPECT_FALSE(fs::exists(dir_ / "org.veskoffice.cite"));  // nothing was even looked up

  // write_setting has no allow list, so the refused keys really are in the file, and the refusal
  // of reads below is not just an absent key.
  ASSERT_TRUE(write_setting("accountToken", "t").ok());
  ASSERT_TRUE(write_setting("citeLocalOnly", Json::array({"L1"})).ok());
  for (const char* key : {"accountToken", "citeLocalOnly"}) {
    auto read = get_setting_for_window(key);
    ASSERT_FALSE(read.ok()) << key;
    EXPECT_EQ(print_cite_error(read.error()), kNotForWindow);
  }
  // A refused write leaves nothing behind: read_setting still gives null for the key.
  EXPECT_FALSE(set_setting_for_window("accountSite", "https://elsewhere.example").ok());
  EXPECT_EQ(read_setting("accountSite"), nullptr);
}

TEST_F(WindowSettingsFileTest, AllowedKeysReadAndWriteTheFile) {
  // An absent key reads as JSON null, not as an error.
  EXPECT_EQ(*get_setting_for_window("uiTheme"), nullptr);  // absent
  ASSERT_TRUE(set_setting_for_window("ui.panes", {{"rail", 240}}).ok());
  EXPECT_EQ(*get_setting_for_window("ui.panes"), (Json{{"rail", 240}}));
  ASSERT_TRUE(write_setting("accountSite", "https://example.com").ok());
  EXPECT_EQ(*get_setting_for_window("accountSite"), "https://example.com");
  // Writing null is accepted, and the key then reads back as null.
  ASSERT_TRUE(set_setting_for_window("ui.panes", nullptr).ok());
  EXPECT_EQ(*get_setting_for_window("ui.panes"), nullptr);
}

}  // namespace
}  // namespace vesk::settings
