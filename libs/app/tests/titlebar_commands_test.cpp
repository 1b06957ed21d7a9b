/*
 * Tests the titlebar commands through a fake caption that records installs, the stored maximise
 * button and the hover state, and can refuse an install. With app_.caption left unset, every
 * command answers as if there were no window. Once a caption is set, each command goes to it. A
 * separate test checks how a desktop's button layout is cut down to the buttons the page draws.
 */
#include "vesk/app/commands/titlebar_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "command_fixture.hpp"

namespace vesk::app {
namespace {

// A window's caption that records what the commands asked of it.
class FakeCaption : public WindowCaption {
 public:
  TitlebarAppearance appearance() const override { return look; }
  Result<void> install() override {
    ++installs;
    // When refusal is set, its text becomes the command's error answer.
    if (refusal) return CiteError::message(*refusal);
    return {};
  }
  std::uint32_t dpi() const override { return window_dpi; }
  void set_max_button(const CaptionRect& to) override { rect = to; }
  bool max_button_hovered() const override { return hovered; }

  TitlebarAppearance look;
  std::optional<std::string> refusal;
  std::uint32_t window_dpi = 96;
  // Starts as a nonzero rectangle so that a case storing an empty one can be seen.
  CaptionRect rect{1, 1, 1, 1};
  int installs = 0;
  bool hovered = false;
};

class TitlebarCommandsTest : public testing::CommandFixture {};

TEST_F(TitlebarCommandsTest, WithoutAWindowThePageKeepsTheSystemCaption) {
  // With no window, the appearance falls back to the system style and the default layout, with no
  // icons and a zero radius.
  EXPECT_EQ(Outcome("titlebar_appearance"),
            R"(ok {"platform":"linux","style":"system","layout":":minimize,maximize,close",)"
            R"("icons":{},"cornerRadius":0})");
  EXPECT_EQ(Outcome("titlebar_install"), "There is no window to draw a caption in.");
  EXPECT_EQ(Outcome("titlebar_set_max_button", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}),
            "There is no window to draw a caption in.");
  // Hover reads as false rather than as an error when there is no window.
  EXPECT_EQ(Outcome("titlebar_max_hovered"), "ok false");
}

TEST_F(TitlebarCommandsTest, TheWindowAnswersAppearanceAndHover) {
  FakeCaption caption;
  caption.look.layout = "close:";
  caption.look.icons = {{"minimize", "data:image/png;base64,AA=="},
                        {"close", "data:image/png;base64,BB=="}};
  caption.look.corner_radius = 8;
  caption.hovered = true;
  app_.caption = &caption;
  // The icon keys come out sorted, close before minimize, whatever order they were set in.
  EXPECT_EQ(
      Outcome("titlebar_appearance"),
      R"(ok {"platform":"linux","style":"system","layout":"close:",)"
      R"("icons":{"close":"data:image/png;base64,BB==","minimize":"data:image/png;base64,AA=="},)"
      R"("cornerRadius":8})");
  EXPECT_EQ(Outcome("titlebar_max_hovered"), "ok true");
}

TEST_F(TitlebarCommandsTest, InstallHandsOverOrPassesTheWindowsRefusal) {
  FakeCaption caption;
  app_.caption = &caption;
  EXPECT_EQ(Outcome("titlebar_install"), "ok null");
  EXPECT_EQ(Outcome("titlebar_install"), "ok null");
  // Installing again is passed through to the window each time, not skipped.
  EXPECT_EQ(caption.installs, 2);
  caption.refusal = "The window has gone.";
  EXPECT_EQ(Outcome("titlebar_install"), "The window has gone.");
}

TEST_F(TitlebarCommandsTest, TheButtonIsStoredInWindowPixels) {
  FakeCaption caption;
  app_.caption = &caption;
  struct Case {
    const char* what;
    std::uint32_t dpi;
    Json args;
    CaptionRect stored;
  };
  // At 144 dpi the scale is 1.5. x 100.25 becomes 150.375 and is stored as 150, and 219 is 150
  // plus 46 × 1.5. So the last two stored values are the far edges, not a size.
  const Case cases[] = {
      {"144 dpi", 144, {{"x", 100.25}, {"y", 0}, {"width", 46}, {"height", 32}}, {150, 0, 219, 48}},
      {"96 dpi keeps CSS pixels",
       96,
       {{"x", 10}, {"y", 0}, {"width", 46}, {"height", 32}},
       {10, 0, 56, 32}},
      {"width 0 withdraws it", 144, {{"x", 100}, {"y", 0}, {"width", 0}, {"height", 32}}, {}},
  };
  for (const Case& c : cases) {
    caption.window_dpi = c.dpi;
    EXPECT_EQ(Outcome("titlebar_set_max_button", c.args), "ok null") << c.what;
    EXPECT_EQ(caption.rect, c.stored) << c.what;
  }
  // A bad argument is refused before the window is touched.
  caption.rect = {1, 2, 3, 4};
  const std::string refused =
      Outcome("titlebar_set_max_button", {{"x", "1"}, {"y", 0}, {"width", 46}, {"height", 32}});
  EXPECT_EQ(refused, "titlebar_set_max_button: invalid type: string for `x`, expected a number");
  // The rectangle keeps what was set before the refused call.
  EXPECT_EQ(caption.rect, (CaptionRect{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vesk::app

namespace vesk::app {
namespace {

TEST(CaptionLayoutTest, KeepsTheButtonsThePageDraws) {
  struct Case {
    const char* desktop;
    const char* layout;
  };
  // Only minimize, maximize and close survive. The colon splits the start side from the end side,
  // and an empty or button-less result falls back to the default layout.
  const Case cases[] = {
      {"menu:minimize,maximize,close", ":minimize,maximize,close"},
      {"close,maximize,minimize:menu", "close,maximize,minimize:"},
      {"icon,close:", "close:"},
      {"close", "close"},  // no colon: all at the start
      {"minimize:spacer,close", "minimize:close"},
      {"", ":minimize,maximize,close"},
      {"appmenu:", ":minimize,maximize,close"},             // no button left
      {"menu:close:minimize", ":minimize,maximize,close"},  // a second colon is a name
  };
  for (const Case& c : cases) EXPECT_EQ(caption_layout(c.desktop), c.layout) << c.desktop;
}

}  // namespace
}  // namespace vesk::app
