#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "vesk/app/window/caption_math.hpp"
#include "vesk/base/error.hpp"

// The window's caption as the title-bar commands reach it. The window layer
// installs one on the App; without one (the command harness) there is no window
// to draw a caption in. Every call comes from a synchronous command, so on the
// window's thread.
namespace vesk::app {

// How the page should draw its caption. The reply of titlebar_appearance
// carries the members in this order.
struct TitlebarAppearance {
  std::string platform = "linux";
  std::string style = "system";
  // The buttons before the colon go at the start of the row, those after it at the end.
  std::string layout = ":minimize,maximize,close";
  std::map<std::string, std::string> icons;  // button name -> image data URL
  std::uint8_t corner_radius = 0;

  bool operator==(const TitlebarAppearance&) const = default;
};

// The layout of a desktop's setting ("menu:minimize,maximize,close") with only
// the buttons the page draws kept, each side of the colon in its order. The
// default layout when the setting is empty or keeps no button: a caption
// without a button could not be closed.
std::string caption_layout(std::string_view desktop_layout);

class WindowCaption {
 public:
  virtual ~WindowCaption() = default;

  virtual TitlebarAppearance appearance() const = 0;
  // Gives the caption to the page: the system's caption goes. Installing twice
  // is installing once. Failure: the window keeps its caption.
  virtual Result<void> install() = 0;
  // The window's dots per inch: 96 times its scale.
  virtual std::uint32_t dpi() const = 0;
  // Replaces the Maximise button's rectangle, in client pixels.
  virtual void set_max_button(const CaptionRect& rect) = 0;
  // True while the system believes the pointer is over the Maximise button.
  virtual bool max_button_hovered() const = 0;
};

}  // namespace vesk::app
