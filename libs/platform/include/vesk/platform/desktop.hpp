#pragma once

#include <chrono>
#include <string_view>

#include "vesk/platform/files.hpp"

// Handing things to the person's desktop.
namespace vesk::platform {

// How long open_with_desktop waits for the opener to say how it went. An opener
// that is still running then has started a program that it waits for itself.
inline constexpr std::chrono::milliseconds kOpenerWait{2000};

// Starts the desktop's opener (xdg-open on Linux) with `target`, a file path or
// an address, as its one argument, never through a shell, and waits at most
// `wait` for it to end; an opener still running is reaped when it ends.
// Nothing on success (the opener ended well, or is still running), else one
// sentence: the system's text for why the opener could not be started, or
// what the opener could not open, naming `target`. `target` must not begin
// with "-".
Failure open_with_desktop(std::string_view target, std::chrono::milliseconds wait = kOpenerWait);

}  // namespace vesk::platform
