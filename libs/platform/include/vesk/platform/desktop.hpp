#pragma once

#include <optional>
#include <string>
#include <string_view>

// Handing things to the person's desktop.
namespace vesk::platform {

// Starts the desktop's opener (xdg-open on Linux) with `target`, a file path or
// an address, as its one argument, never through a shell, and returns without
// waiting for it; the opener is reaped when it ends. Nothing on success, else
// the system's text for why the opener could not be started. What the opener
// then does is not seen. `target` must not begin with "-".
std::optional<std::string> open_with_desktop(std::string_view target);

}  // namespace vesk::platform
