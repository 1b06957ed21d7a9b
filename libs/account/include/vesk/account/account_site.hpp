#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// The one base address that every account and sync call goes to, and the test
// that keeps the bearer token off any address that is not secure.
namespace vesk::account {

// The account site for the value stored under accountSite (null or any
// non-text value when there is none): the text trimmed of Unicode white space
// and of every trailing "/", or the built-in default when nothing is left.
// Fails with "The account site is not a secure address, so nothing was sent."
Result<std::string> account_site(const Json& setting);

// The built-in https site, and the host that every connection sentence names
// whatever site is in use.
std::string_view default_account_site();
std::string_view default_account_host();

// https:// with any authority, or http:// to exactly localhost, 127.0.0.1 or
// [::1] with an optional port of digits. Letter case counts.
bool is_secure_site(std::string_view text);

// The authority after `prefix` (which must begin `text`, byte for byte), up to
// the first "/", "?" or "#"; nothing when it is empty or holds "@", "\", white
// space or a control character.
std::optional<std::string_view> site_authority(std::string_view text, std::string_view prefix);

// True for http:// to localhost, 127.0.0.1 or [::1]: the only sites that may be
// reached, and redirected, over plain http.
bool is_loopback_http_site(std::string_view site);

}  // namespace vesk::account
