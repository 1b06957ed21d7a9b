#pragma once

#include <cstdint>
#include <span>

// The icon of every window that sets none of its own.
namespace vesk::app {

inline constexpr int kWindowIconSide = 16;

// The program's mark as kWindowIconSide by kWindowIconSide pixels of 8-bit
// RGBA, row by row from the top (1,024 bytes), not premultiplied.
std::span<const std::uint8_t> default_window_icon();

}  // namespace vesk::app
