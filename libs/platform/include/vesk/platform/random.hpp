#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::platform {

// Fills `size` bytes at `out` from the system's secure random source (getrandom,
// else /dev/urandom). Returns nothing on success, else the source's description
// of its failure.
std::optional<std::string> fill_secure_random(std::uint8_t* out, std::size_t size);

}  // namespace vesk::platform
