/*
 * Checks an address in stages before handing it to the desktop opener: a prefix test on the
 * Unicode-trimmed text, then a scan for white space and control characters, then a GLib parse of
 * scheme, host, port and user part. Only trimmed text that passes all three reaches
 * platform::open_with_desktop, whose failure text is returned after a fixed prefix.
 */
#include "vesk/settings/browser.hpp"

#include <glib.h>

#include <string>

#include "vesk/base/unicode.hpp"
#include "vesk/platform/desktop.hpp"

namespace vesk::settings {
namespace {

bool has_space_or_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Decodes whole characters, so a multi-byte no-break space is caught along with ASCII tab,
    // newline and DEL.
    char32_t c = unicode::next_char(text, pos);
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || unicode::is_white_space(c)) return true;
  }
  return false;
}

// The prefix alone would let "http://127.0.0.1:@elsewhere/" through, whose
// "127.0.0.1:" is a user name and whose host is elsewhere; the parsed parts say
// where the address really goes.
bool goes_where_allowed(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string_view scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool allowed = false;
  if (scheme == "https") {
    allowed = host && *host != '\0';
  } else if (scheme == "http") {
    // A port of -1 means none was given.
    allowed = host && std::string_view(host) == "127.0.0.1" && g_uri_get_port(uri) >= 0 &&
              !g_uri_get_userinfo(uri);
  }
  g_uri_unref(uri);
  return allowed;
}

}  // namespace

Result<void> open_url_in_browser(std::string_view url) {
  const std::string trimmed(unicode::trim_white_space(url));
  const std::string_view text = trimmed;
  if (!text.starts_with("https://") && !text.starts_with("http://127.0.0.1:")) {
    return CiteError::message(std::string(kOnlySecureAddress));
  }
  if (has_space_or_control(text) || !goes_where_allowed(trimmed)) {
    return CiteError::message(std::string(kOnlySecureAddress));
  }
  if (auto failure = platform::open_with_desktop(trimmed)) {
    return CiteError::message("Could not open the browser: " + *failure);
  }
  return {};
}

}  // namespace vesk::settings
