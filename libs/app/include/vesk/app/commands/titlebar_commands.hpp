#pragma once

#include <string_view>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/app/window/window_caption.hpp"

// The integrated title bar's commands: the appearance the page draws, handing
// the caption to the page, where its Maximise button is, and whether the
// pointer is over it. titlebar_default lives with the settings commands.
namespace vesk::app {

// The rejection of titlebar_install and titlebar_set_max_button with no window.
inline constexpr std::string_view kNoCaptionWindow = "There is no window to draw a caption in.";

// The reply of titlebar_appearance: platform, style, layout, icons, cornerRadius.
OrderedJson titlebar_appearance_json(const TitlebarAppearance& appearance);

// Adds titlebar_appearance, titlebar_install, titlebar_set_max_button and
// titlebar_max_hovered, all synchronous.
void add_titlebar_commands(CommandTable& table);

}  // namespace vesk::app
