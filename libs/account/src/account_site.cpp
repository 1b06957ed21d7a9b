#include "vesk/account/account_site.hpp"

#include "vesk/account/default_site.hpp"
#include "vesk/base/unicode.hpp"

namespace vesk::account {
namespace {

// Unicode's control characters (general category Cc).
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view default_account_site() { return kDefaultAccountSite; }
std::string_view default_account_host() { return kDefaultAccountHost; }

Result<std::string> account_site(const Json& setting) {
  std::string_view site;
  if (setting.is_string()) {
    site = unicode::trim_white_space(setting.get_ref<const std::string&>());
    while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  }
  if (site.empty()) site = kDefaultAccountSite;
  if (!is_secure_site(site)) {
    return CiteError::message("The account site is not a secure address, so nothing was sent.");
  }
  return std::string(site);
}

std::optional<std::string_view> site_authority(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The prefix match and all checks are case-sensitive, and an authority with user info or a
  // backslash is refused; characters are read as code points, so multi-byte white space is caught
  // too.
  if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos) {
    return std::nullopt;
  }
  for (std::size_t pos = 0; pos < authority.size();) {
    char32_t c = unicode::next_char(authority, pos);
    if (unicode::is_white_space(c) || is_control(c)) return std::nullopt;
  }
  return authority;
}

bool is_loopback_http_site(std::string_view site) {
  auto authority = site_authority(site, "http://");
  if (!authority) return false;
  std::string_view host = *authority;
  std::string_view rest;
  // The bracketed IPv6 form is split off first because its colons are not a port separator;
  // "[::1]x" leaves "x", which is refused.
  if (host.starts_with("[::1]")) {
    rest = host.substr(5);
    host = host.substr(0, 5);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    rest = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!rest.empty() && !(rest[0] == ':' && is_digits(rest.substr(1)))) return false;
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool is_secure_site(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (site_authority(text, "https://")) return true;
  return is_loopback_http_site(text);
}

}  // namespace vesk::account
