#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/platform/files.hpp"

namespace vesk::platform {

// Fills `size` bytes at `out` from the system's secure random source (getrandom,
// else /dev/urandom). Returns nothing on success, else the source's description
// of its failure.
Failure fill_secure_random(std::uint8_t* out, std::size_t size);

}  // namespace vesk::platform
