/*
 * Tests the main window's access list. build_access_list must give 108 sorted keys with fixed
 * counts per group. The dialog permissions ending in -ask or -confirm must map to the message
 * command. check_call must refuse, with one fixed sentence, any key or caller the list does not
 * grant.
 */
#include "vesk/app/window/access_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vesk::app {
namespace {

std::map<std::string, int> counts_by_group(const AccessList& list) {
  std::map<std::string, int> out;
  for (const std::string& key : list.allowed) {
    // Keys look like "plugin:window|show": substr(7, ...) skips the 7 characters of "plugin:" and
    // stops before '|', giving "window".
    out[key.substr(7, key.find('|') - 7)] += 1;
  }
  return out;
}

TEST(AclTest, MainWindowIsAllowedExactly108SortedKeys) {
  const AccessList list = build_access_list();
  EXPECT_EQ(list.allowed.size(), 108u);
  // Sorted order is what lets the loop below use binary_search.
  EXPECT_TRUE(std::is_sorted(list.allowed.begin(), list.allowed.end()));
  const std::map<std::string, int> expected = {{"app", 8},     {"dialog", 3},    {"event", 4},
                                               {"image", 5},   {"menu", 22},     {"path", 8},
                                               {"process", 2}, {"resources", 1}, {"tray", 12},
                                               {"updater", 4}, {"webview", 4},   {"window", 35}};
  EXPECT_EQ(counts_by_group(list), expected);
  for (const char* key :
       {"plugin:window|toggle_maximize", "plugin:window|is_maximized", "plugin:dialog|message",
        "plugin:process|restart", "plugin:updater|download_and_install", "plugin:event|listen",
        "plugin:window|internal_toggle_maximize", "plugin:app|framework_version"}) {
    EXPECT_TRUE(std::binary_search(list.allowed.begin(), list.allowed.end(), std::string(key)))
        << key;
  }
}

TEST(AclTest, AskAndConfirmAllowTheMessageCommand) {
  for (const Manifest& m : permission_manifests()) {
    if (m.name != "dialog") continue;
    for (const Permission& p : m.permissions) {
      if (p.name.ends_with("-ask") || p.name.ends_with("-confirm")) {
        EXPECT_EQ(p.command, "message");
      }
    }
  }
  std::vector<std::string> names;
  for (const Manifest& m : permission_manifests()) names.push_back(m.name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // 13 manifests, and their names must be in sorted order.
  EXPECT_EQ(names.size(), 13u);
}

TEST(AclTest, CheckerRefusesWhatIsNotGranted) {
  const AccessList list = build_access_list();
  struct Case {
    const char* key;
    Caller caller;
    bool allowed;
  };
  // The first Caller field is a flag and the second a window label. Plugin keys pass only with the
  // flag set and label main, while list_works also passes for main2 but not with the flag clear.
  const Case cases[] = {
      {"plugin:window|maximize", {true, "main"}, false},
      {"plugin:window|set_size", {true, "main"}, false},
      {"plugin:window|show", {true, "main"}, false},
      {"plugin:window|set_focus", {true, "main"}, false},
      {"plugin:window|toggle_maximize", {true, "main"}, true},
      {"plugin:window|toggle_maximize", {true, "main2"}, false},
      {"plugin:window|toggle_maximize", {false, "main"}, false},
      {"list_works", {true, "main"}, true},
      {"list_works", {false, "main"}, false},
      {"list_works", {true, "main2"}, true},
  };
  for (const Case& c : cases) {
    auto refused = check_call(list, c.key, c.caller);
    // check_call returns no value when a call is allowed and the refusal sentence when it is not.
    EXPECT_EQ(!refused.has_value(), c.allowed) << c.key << " " << c.caller.window_label;
    if (refused) {
      EXPECT_EQ(*refused, "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace vesk::app
