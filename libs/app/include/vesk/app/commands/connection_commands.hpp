#pragma once

#include <string_view>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"

// The run-at-login item: the desktop starting `veskcite --service` when the
// person logs in, so that Writer reaches the library while the window is closed.
namespace vesk::app {

// The start of the sentence when the program's own path cannot be told.
inline constexpr std::string_view kUnknownInstallPlace =
    "Cannot tell where VeskCite is installed: ";

// Adds connection_at_login and set_connection_at_login, both synchronous.
void add_connection_commands(CommandTable& table);

// True when the item is there; the program keeps no other record of it.
bool login_item_enabled();

// Switches the item on, then starts the service at once (a failure to start it
// is ignored), or switches it off, leaving a running service alone. The
// program is APPIMAGE when that is set, else the running executable; a path
// holding a control character is refused, since the item could not carry it.
// Answers what is there afterwards, not what was asked.
Result<bool> set_login_item(bool on);

}  // namespace vesk::app
