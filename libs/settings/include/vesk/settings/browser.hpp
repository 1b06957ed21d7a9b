#pragma once

#include <string_view>

#include "vesk/base/error.hpp"

// Opening an address in the person's default browser, for the sign-in page and
// the window's links. Only secure web addresses and this computer's loopback
// address with a port are opened, so a page cannot make the program open any
// other kind of target.
namespace vesk::settings {

inline constexpr std::string_view kOnlySecureAddress = "Only a secure web address can be opened";

// Trims Unicode white space from both ends of `url` and hands it to the browser
// without waiting for it. Accepts "https://" with a host, or "http://127.0.0.1:"
// with a port and nothing before the host; no white space or control character
// may be left inside. Else kOnlySecureAddress; "Could not open the browser: "
// and the system's text when the opener cannot be started.
Result<void> open_url_in_browser(std::string_view url);

}  // namespace vesk::settings
