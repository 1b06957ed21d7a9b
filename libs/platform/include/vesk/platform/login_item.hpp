#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/platform/files.hpp"

// The item that has the desktop start a program when the person logs in. On
// Linux it is an XDG autostart entry; what it starts is always the program
// with the one argument "--service".
namespace vesk::platform {

// The item's name, as the desktop lists it.
inline constexpr std::string_view kLoginItemName = "VeskCiteConnection";

// $XDG_CONFIG_HOME/autostart/VeskCiteConnection.desktop, or under
// ~/.config; nothing when there is neither.
std::optional<std::filesystem::path> login_item_path();

// True when the item is there.
bool login_item_exists();

// The entry that starts `program` with "--service": its path quoted as the
// Desktop Entry rules ask, any bytes that are not UTF-8 as U+FFFD. The caller
// refuses a path holding a control character, which no entry can carry.
std::string login_item_text(std::string_view program);

// Writes the entry for `program`, replacing one that is there; a reader sees
// the old entry or the new one, never a part. The system's text on failure.
Failure write_login_item(std::string_view program);

// Removes the entry; one that is not there is fine. A program it started is
// left running.
Failure remove_login_item();

}  // namespace vesk::platform
