#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vesk/settings/browser.hpp"

namespace vesk::settings {
namespace {

namespace fs = std::filesystem;

// Puts a fake xdg-open first on PATH; it appends its arguments, each followed
// by "|", as one line to a log.
class OpenInBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-browser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\n"
                                        "line=\n"
                                        "for a in \"$@\"; do line=\"$line$a|\"; done\n"
                                        "printf '%s\\n' \"$line\" >> '"
                                     << Log().string() << "'\n";
    fs::permissions(dir_ / "xdg-open", fs::perms(0755));
    const char* path = ::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  fs::path Log() const { return dir_ / "opened"; }

  // The log once the fake opener has written a line; it runs on its own, so
  // this waits for it (at most 20 s, on a loaded machine).
  std::string OpenedLog() {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in(Log());
      std::stringstream read;
      read << in.rdbuf();
      text = read.str();
      if (text.ends_with('\n')) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  // Opens `url`, waits for the opener and answers the arguments it got.
  std::string Opened(std::string_view url) {
    fs::remove(Log());
    auto opened = open_url_in_browser(url);
    EXPECT_TRUE(opened.ok()) << url;
    if (!opened.ok()) return "";
    return OpenedLog();
  }

  fs::path dir_;
  std::string saved_path_;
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
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto opened = open_url_in_browser("https://example.com/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(print_cite_error(opened.error()),
            "Could not open the browser: No such file or directory");
}

TEST_F(OpenInBrowserTest, AnOpenerThatFindsNoBrowserIsReported) {
  std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nexit 3\n";
  auto opened = open_url_in_browser("https://example.com/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(print_cite_error(opened.error()),
            "Could not open the browser: no program on this computer opens https://example.com/");
}

}  // namespace
}  // namespace vesk::settings
