#pragma once

#include <cstdint>
#include <string_view>

namespace vesk {

// Reads `text` as a whole number of plain ASCII digits (no sign, no spaces)
// into `out`; false, with `out` untouched, for anything else or an overflow.
inline bool parse_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = c - '0';
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

}  // namespace vesk
