/*
 * Checks which addresses count as secure, how the authority is cut out of an address, and how the
 * account site setting is trimmed and falls back to the built-in site. Also checks the fixed
 * sentences for connection failures and statuses.
 */
#include "vesk/account/account_site.hpp"

#include <gtest/gtest.h>

#include "vesk/account/default_site.hpp"
#include "vesk/account/http_client.hpp"

namespace vesk::account {
namespace {

constexpr const char* kRefused = "The account site is not a secure address, so nothing was sent.";

// An https address is accepted on its authority alone, so a port like 99999999 passes. Plain http
// needs a lower-case loopback host with an all-digit port if any, and user info, backslashes,
// blanks and control characters in the authority are refused.
TEST(IsSecureSite, Table) {
  struct Case {
    const char* text;
    bool secure;
  } cases[] = {
      {"https://account.example.org", true},
      {"https://h:99999999", true},
      {"https://x/y?z#w", true},
      {"  https://x  ", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1", true},
      {"http://[::1]:8000/x", true},
      {"http://localhost", true},
      {"http://127.0.0.1:123456789012", true},  // no range check
      {"http://localhost:", false},
      {"http://localhost:80a", false},
      {"http://LOCALHOST", false},
      {"http://example.org", false},
      {"http://127.0.0.1.example.org", false},
      {"http://[::1]x", false},
      {"http://127.0.0.1:@evil.example/", false},
      {"HTTPS://x", false},
      {"https://u@h", false},
      {"https://", false},
      {"https:///path", false},
      {"https://a\\b", false},
      {"https://a b", false},
      {"https://a\x7f", false},
      {"https://a\xc2\x85"
       "b",
       false},  // NEXT LINE inside, both white space and control
      {"ftp://x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secure_site(c.text), c.secure) << c.text;
}

TEST(SiteAuthority, StopsAtPathQueryOrFragment) {
  EXPECT_EQ(site_authority("https://h:1/p", "https://"), "h:1");
  EXPECT_EQ(site_authority("https://h?q", "https://"), "h");
  EXPECT_EQ(site_authority("https://h#f", "https://"), "h");
  // The prefix must match exactly, so an https address has no http authority.
  EXPECT_EQ(site_authority("https://h", "http://"), std::nullopt);
  // An authority that would be empty is refused.
  EXPECT_EQ(site_authority("https://?q", "https://"), std::nullopt);
}

// A non-string setting, or one that is empty after trimming and stripping slashes, falls back to
// the built-in site. A string left non-empty but insecure is refused rather than replaced.
TEST(AccountSite, Table) {
  std::string fallback(default_account_site());
  struct Case {
    Json setting;
    std::string site;  // empty: refused
  } cases[] = {
      {nullptr, fallback},
      {"  https://account.example.org//  ", "https://account.example.org"},
      {"https://x/base///", "https://x/base"},
      {"///", fallback},
      {" \t/ / ", ""},  // the blank between the slashes stays, and is refused
      {"  //  ", fallback},
      {"", fallback},
      {"\xe3\x80\x80https://x\xe3\x80\x80", "https://x"},  // ideographic spaces
      {42, fallback},
      {Json{{"site", "https://x"}}, fallback},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://example.org", ""},
      {"HTTPS://x", ""},
  };
  for (const auto& c : cases) {
    auto site = account_site(c.setting);
    if (c.site.empty()) {
      ASSERT_FALSE(site) << c.setting.dump();
      EXPECT_EQ(site.error().text, kRefused);
    } else {
      ASSERT_TRUE(site) << c.setting.dump();
      EXPECT_EQ(*site, c.site) << c.setting.dump();
    }
  }
}

TEST(AccountSite, DefaultIsHttpsAndNamesItsHost) {
  EXPECT_TRUE(default_account_site().starts_with("https://"));
  EXPECT_TRUE(is_secure_site(default_account_site()));
  EXPECT_EQ("https://" + std::string(default_account_host()), default_account_site());
}

TEST(ConnectionSentences, NameTheBuiltInHost) {
  std::string host(kDefaultAccountHost);
  EXPECT_EQ(account_connection_error(HttpFailure::kTimedOut).text,
            host + " took too long to answer.");
  EXPECT_EQ(account_connection_error(HttpFailure::kUnreachable).text,
            "Could not reach " + host + ".");
  // A body that is too large also reads as could not reach.
  EXPECT_EQ(account_connection_error(HttpFailure::kTooLarge).text, "Could not reach " + host + ".");
}

TEST(StatusWithReason, StandardAndUnknown) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(status_with_reason(413), "413 Payload Too Large");
  // A status missing from the table still shows its number.
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace vesk::account
