#pragma once

#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// What a window may read and write of settings.json. The decision looks at the
// key alone; a refused key is neither read nor written. The account token and
// the list of libraries kept on this computer are never the window's.
namespace vesk::settings {

inline constexpr std::string_view kNotForWindow = "That setting is not available to the window.";

// uiTheme, titlebar, viewPrefs, accountName, accountSite, accountState,
// accountCache, and every free window key: "ui." followed by 1 to 64 ASCII
// letters, digits, "-", "." or "_".
bool window_may_read_setting(std::string_view key);
// The same keys without accountSite, which only a person or a tool writes.
bool window_may_write_setting(std::string_view key);

// read_setting of an allowed key; else kNotForWindow.
Result<Json> get_setting_for_window(std::string_view key);
// write_setting of an allowed key (null removes it); else kNotForWindow.
Result<void> set_setting_for_window(std::string_view key, const Json& value);

}  // namespace vesk::settings
