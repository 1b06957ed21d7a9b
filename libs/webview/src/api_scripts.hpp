#pragma once

#include <array>
#include <string_view>

namespace vesk::webview {

// The four scripts that give every page its global API object, window.__VESK__,
// injected at document start in this order: core (with the window and event
// members), dialog, process and updater. User scripts stand outside the page's
// policy, so the page itself still needs no inline script.
const std::array<std::string_view, 4>& api_scripts();

}  // namespace vesk::webview
