/*
 * Reduces a desktop's title-bar button layout to the buttons the page can draw, keeping the left
 * and right sides apart.
 */
#include "vesk/app/window/window_caption.hpp"

namespace vesk::app {
namespace {

// The buttons of one side of the colon that the page knows, joined by commas.
std::string known_buttons(std::string_view side, bool& any) {
  // Unknown names, and empty ones from doubled commas, are dropped, and any is set when a known
  // button is kept.
  std::string kept;
  while (!side.empty()) {
    const std::size_t comma = side.find(',');
    const std::string_view name = side.substr(0, comma);
    if (name == "minimize" || name == "maximize" || name == "close") {
      if (!kept.empty()) kept += ',';
      kept += name;
      any = true;
    }
    if (comma == std::string_view::npos) break;
    side.remove_prefix(comma + 1);
  }
  return kept;
}

}  // namespace

std::string caption_layout(std::string_view desktop_layout) {
  const std::string fallback = TitlebarAppearance{}.layout;
  const std::size_t colon = desktop_layout.find(':');
  bool any = false;
  std::string layout = known_buttons(desktop_layout.substr(0, colon), any);
  if (colon != std::string_view::npos) {
    layout += ':';
    layout += known_buttons(desktop_layout.substr(colon + 1), any);
  }
  // For example, "appmenu:minimize,maximize,close" gives ":minimize,maximize,close"; if neither
  // side keeps a button, the default layout is used.
  return any ? layout : fallback;
}

}  // namespace vesk::app
