#pragma once

#include <functional>
#include <optional>
#include <string_view>

// Whether the web view composites with OpenGL. With nothing but a software
// rasteriser (Mesa's llvmpipe under Xvfb, a virtual machine without a GPU),
// WebKit's compositing crashes the page's process inside the driver, so the
// window draws without it there.
namespace vesk::webview {

// Set to "on" or "off", this chooses for the machine; unset or anything else,
// the machine's GL devices decide.
inline constexpr const char* kAccelerationVariable = "VESKCITE_ACCELERATION";

// Whether to composite: the override's word when it is "on" or "off";
// otherwise no when WebKit's own switch has compositing off already (a set,
// non-empty WEBKIT_DISABLE_COMPOSITING_MODE) or when `software_only`, asked
// only then, says that GL renders in software alone. When that cannot be told
// compositing stays on, as WebKit has it.
bool composite(std::optional<std::string_view> override_word,
               std::optional<std::string_view> webkit_switch,
               const std::function<std::optional<bool>()>& software_only);

// Whether every GL device that EGL offers is a software rasteriser, as Mesa
// marks its own; nothing when EGL cannot list its devices. Listing them loads
// no driver, so this is quick enough for start-up.
std::optional<bool> renders_in_software_only();

}  // namespace vesk::webview
