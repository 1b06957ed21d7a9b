#pragma once

#include <cstdint>

// The running process, as the system names it.
namespace vesk::platform {

// The system's id of this process; two processes alive at once never share one.
std::uint64_t process_id();

}  // namespace vesk::platform
