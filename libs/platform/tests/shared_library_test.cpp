/*
 * Tests SharedLibrary on the system's C library: open reports success as an empty Failure, find
 * gives a symbol's address or null, and is_loaded answers without opening anything.
 */
#include "vesk/platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vesk::platform {
namespace {

TEST(SharedLibraryTest, FindsAFunctionOfALoadedLibrary) {
  SharedLibrary libc;
  ASSERT_FALSE(SharedLibrary::open("libc.so.6", libc));
  // The found address is cast to strlen's own signature before the call; calling through a wrong
  // signature would be undefined behaviour.
  auto* length = reinterpret_cast<std::size_t (*)(const char*)>(libc.find("strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_EQ(libc.find("no_such_symbol_in_libc"), nullptr);
}

TEST(SharedLibraryTest, AMissingLibraryIsAFailureThatNamesIt) {
  SharedLibrary missing;
  Failure failure = SharedLibrary::open("libvesk-no-such-library.so.0", missing);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("libvesk-no-such-library.so.0"), std::string::npos) << *failure;
  EXPECT_EQ(missing.find("strlen"), nullptr);
}

TEST(SharedLibraryTest, IsLoadedAsksWithoutLoading) {
  EXPECT_TRUE(SharedLibrary::is_loaded("libc.so.6"));
  EXPECT_FALSE(SharedLibrary::is_loaded("libvesk-no-such-library.so.0"));
}

}  // namespace
}  // namespace vesk::platform
