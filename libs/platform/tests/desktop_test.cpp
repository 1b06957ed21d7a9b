#include "vesk/platform/desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vesk/testing/fake_opener.hpp"

namespace vesk::platform {
namespace {

// A fake xdg-open first on PATH, whose body the test writes.
class DesktopTest : public ::testing::Test {
 protected:
  testing::FakeOpener opener_;
};

TEST_F(DesktopTest, MissingOpenerIsTheSystemsText) {
  opener_.Remove();
  EXPECT_EQ(open_with_desktop("https://example.com/"), "No such file or directory");
}

TEST_F(DesktopTest, AnOpenerThatFailsNamesWhatItCouldNotOpen) {
  const struct {
    const char* body;
    std::optional<std::string> outcome;
  } cases[] = {
      {"exit 0", std::nullopt},
      {"exit 2", "/tmp/paper.pdf does not exist"},
      {"exit 3", "no program on this computer opens /tmp/paper.pdf"},
      {"exit 4", "the program that opens /tmp/paper.pdf failed to start"},
      {"exit 9", "xdg-open could not open /tmp/paper.pdf (exit status 9)"},
      {"kill -9 $$", "xdg-open was stopped before it opened /tmp/paper.pdf"},
  };
  for (const auto& c : cases) {
    opener_.Run(c.body);
    EXPECT_EQ(open_with_desktop("/tmp/paper.pdf"), c.outcome) << c.body;
  }
}

// xdg-open without a desktop session runs the viewer and waits for it: the
// open has worked, and the caller is not kept waiting for the viewer to close.
TEST_F(DesktopTest, AnOpenerStillRunningAfterTheWaitHasOpened) {
  opener_.Run("sleep 5");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_with_desktop("/tmp/paper.pdf", std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace vesk::platform
