/*
 * Turns bytes into lower-case hex text, two digits per byte.
 */
#include "vesk/base/hex.hpp"

#include <string_view>

namespace vesk {

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high four bits come first, so byte 0xA5 gives "a5".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace vesk
