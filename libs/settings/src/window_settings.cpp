/*
 * Decides access by key alone: six fixed names plus every free "ui." key may be read and written,
 * and accountSite may also be read. get_setting_for_window and set_setting_for_window apply that
 * test before calling read_setting or write_setting, so a refused key never reaches the file.
 */
#include "vesk/settings/window_settings.hpp"

#include <algorithm>

#include "vesk/settings/settings_file.hpp"

namespace vesk::settings {
namespace {

bool is_free_window_key(std::string_view key) {
  constexpr std::string_view kPrefix = "ui.";
  // Bounds the part after "ui." to 1 through 64 characters: "ui." alone (3 bytes) and a 68-byte
  // key are refused before any character is checked.
  if (key.size() < kPrefix.size() + 1 || key.size() > kPrefix.size() + 64) return false;
  if (!key.starts_with(kPrefix)) return false;
  return std::all_of(key.begin() + kPrefix.size(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

bool is_window_key(std::string_view key) {
  constexpr std::string_view kKeys[] = {"uiTheme",     "titlebar",     "viewPrefs",
                                        "accountName", "accountState", "accountCache"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys) ||
         is_free_window_key(key);
}

}  // namespace

bool window_may_read_setting(std::string_view key) {
  return key == "accountSite" || is_window_key(key);
}

bool window_may_write_setting(std::string_view key) { return is_window_key(key); }

Result<Json> get_setting_for_window(std::string_view key) {
  if (!window_may_read_setting(key)) return CiteError::message(std::string(kNotForWindow));
  return read_setting(key);
}

Result<void> set_setting_for_window(std::string_view key, const Json& value) {
  if (!window_may_write_setting(key)) return CiteError::message(std::string(kNotForWindow));
  return write_setting(key, value);
}

}  // namespace vesk::settings
