/*
 * Checks environment_value, which tells an unset variable apart from an empty one and returns the
 * raw bytes with a flag for whether they are valid Unicode. Also checks full_name_from_gecos,
 * which keeps the GECOS text before the first comma.
 */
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
  // The real account's name may be absent; when present, it must already be cut at the first
  // comma.
  auto name = user_full_name();
  if (name) {
    EXPECT_EQ(name->find(','), std::string::npos);
  }
}

}  // namespace
}  // namespace vesk::platform
