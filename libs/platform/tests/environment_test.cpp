#include "vesk/platform/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vesk::platform {
namespace {

TEST(EnvironmentTest, ValuesAreBytesWithAUnicodeTest) {
  ::unsetenv("VESK_TEST_VALUE");
  EXPECT_FALSE(environment_value("VESK_TEST_VALUE"));

  ::setenv("VESK_TEST_VALUE", "", 1);
  auto empty = environment_value("VESK_TEST_VALUE");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, "");
  EXPECT_TRUE(empty->is_unicode);

  ::setenv("VESK_TEST_VALUE", "/home/j\xff", 1);
  auto bytes = environment_value("VESK_TEST_VALUE");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->bytes, "/home/j\xff");
  EXPECT_FALSE(bytes->is_unicode);
  ::unsetenv("VESK_TEST_VALUE");
}

TEST(EnvironmentTest, Utf8Test) {
  for (const char* good : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                           "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(is_utf8(good)) << good;
  }
  for (const char* bad : {"\xff", "\xc3", "caf\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\x80", "\xe2\x82"}) {
    EXPECT_FALSE(is_utf8(bad)) << bad;
  }
}

TEST(EnvironmentTest, FullNameIsTheGecosFieldUpToTheFirstComma) {
  struct Case {
    const char* gecos;
    const char* name;
  } cases[] = {
      {"Ada Lovelace,Room 1,555,", "Ada Lovelace"},
      {"Ada Lovelace", "Ada Lovelace"},
      {",,,", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(full_name_from_gecos(c.gecos), c.name) << c.gecos;
  auto name = user_full_name();
  if (name) {
    EXPECT_EQ(name->find(','), std::string::npos);
  }
}

}  // namespace
}  // namespace vesk::platform
