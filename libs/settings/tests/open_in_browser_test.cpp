#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vesk/settings/browser.hpp"
#include "vesk/testing/fake_opener.hpp"

namespace vesk::settings {
namespace {

// A fake xdg-open first on PATH appends its arguments, each followed by "|",
// as one line to a log.
class OpenInBrowserTest : public ::testing::Test {
 protected:
  // Opens `url`, waits for the opener and answers the arguments it got.
  std::string Opened(std::string_view url) {
    opener_.ClearLog();
    auto opened = open_url_in_browser(url);
    EXPECT_TRUE(opened.ok()) << url;
    if (!opened.ok()) return "";
    return opener_.Opened();
  }

  testing::FakeOpener opener_;
};

TEST_F(OpenInBrowserTest, RefusesEverythingButSecureAndLoopbackAddresses) {
  const char* refused[] = {
      "HTTPS://example.com/",
      "http://example.com/",
      "http://127.0.0.1/x",  // no colon, so no port
      "http://localhost:1/",
      "file:///etc/passwd",
      "http://127.0.0.1:@evil/",  // "127.0.0.1:" is a user name; the host is evil
      "http://127.0.0.1:@evil.example/",
      "http://127.0.0.1:5@evil.example/",
      "http://127.0.0.1:/x",  // an empty port
      "http://127.0.0.1:abc/",
      "https://",  // no host
      "https://example.com/a\nb",
      "https://example.com/a b",
      "https://example.com/a\xC2\xA0"
      "b",  // a no-break space
      "https://example.com/\x7F",
      "javascript:alert(1)",
      "",
  };
  for (const char* url : refused) {
    auto opened = open_url_in_browser(url);
    ASSERT_FALSE(opened.ok()) << url;
    EXPECT_EQ(print_cite_error(opened.error()), "Only a secure web address can be opened") << url;
  }
  // Nothing of the above reached the opener: the next address is the log's only line.
  EXPECT_EQ(Opened("https://example.com/"), "https://example.com/|\n");
}

TEST_F(OpenInBrowserTest, HandsTheTrimmedAddressOverAsOneArgument) {
  EXPECT_EQ(Opened(" \t https://example.com/a?b#c \r\n"), "https://example.com/a?b#c|\n");
  EXPECT_EQ(Opened("\xE2\x80\x83http://127.0.0.1:5/cb?x\n"), "http://127.0.0.1:5/cb?x|\n");
  // No shell sees it.
  EXPECT_EQ(Opened("https://example.com/$(id);`id`&z'w"), "https://example.com/$(id);`id`&z'w|\n");
}

TEST_F(OpenInBrowserTest, AnOpenerThatCannotStartIsReported) {
  opener_.Remove();
  auto opened = open_url_in_browser("https://example.com/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(print_cite_error(opened.error()),
            "Could not open the browser: No such file or directory");
}

TEST_F(OpenInBrowserTest, AnOpenerThatFindsNoBrowserIsReported) {
  opener_.Run("exit 3");
  auto opened = open_url_in_browser("https://example.com/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(print_cite_error(opened.error()),
            "Could not open the browser: no program on this computer opens https://example.com/");
}

}  // namespace
}  // namespace vesk::settings
