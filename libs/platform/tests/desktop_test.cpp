#include "vesk/platform/desktop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace vesk::platform {
namespace {

TEST(DesktopTest, MissingOpenerIsTheSystemsText) {
  const char* path = ::getenv("PATH");
  const std::string saved = path ? path : "";
  ::setenv("PATH", "/nonexistent-vesk-folder", 1);
  EXPECT_EQ(open_with_desktop("https://example.com/"), "No such file or directory");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace vesk::platform
