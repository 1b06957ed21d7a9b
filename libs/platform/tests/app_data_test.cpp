/*
 * Tests how local_app_data_folder and user_config_folder choose a folder from the environment,
 * each table row giving the variables to set or unset and the folder expected, or none. The
 * fixture saves the four variables before each test and restores them after it, so the settings of
 * one test do not reach the next.
 */
#include "vesk/platform/app_data.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vesk::platform {
namespace {

// Sets or unsets the four variables for one case and puts them back after it.
class AppDataTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                           "HOME"};

  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      const char* value = ::getenv(kNames[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::optional<std::string> saved_[4];
};

// Rows set LOCALAPPDATA, XDG_DATA_HOME and HOME: an empty LOCALAPPDATA still wins, while an empty
// or relative XDG_DATA_HOME falls through to HOME plus .local/share, and an empty or unset HOME
// gives no folder.
TEST_F(AppDataTest, FirstSourceThatAppliesWins) {
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {"/l", "/x", "/h", "/l"},
      {"", "/x", "/h", ""},  // set is set, as on Windows
      {nullptr, "/x", "/h", "/x"},
      {nullptr, "", "/h", "/h/.local/share"},
      {nullptr, "relative", "/h", "/h/.local/share"},
      {nullptr, nullptr, "/h", "/h/.local/share"},
      {nullptr, nullptr, "", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    set("LOCALAPPDATA", c.local);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(local_app_data_folder(), c.folder)
        << (c.local ? c.local : "-") << " " << (c.xdg ? c.xdg : "-") << " "
        << (c.home ? c.home : "-");
  }
}

// XDG_CONFIG_HOME counts only when absolute; otherwise HOME plus .config, and no folder when HOME
// is empty or unset.
TEST_F(AppDataTest, ConfigFolderIsAnAbsoluteXdgConfigHomeElseHomeConfig) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {"/x", "/h", "/x"},
      {"", "/h", "/h/.config"},
      {"relative", "/h", "/h/.config"},
      {nullptr, "/h", "/h/.config"},
      {"relative", "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(user_config_folder(), c.folder)
        << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

}  // namespace
}  // namespace vesk::platform
