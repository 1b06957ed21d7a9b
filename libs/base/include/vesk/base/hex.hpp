#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vesk {

// Each byte as two lower-case hex digits, in order.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace vesk
