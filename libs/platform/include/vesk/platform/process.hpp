#pragma once

#include <cstdint>

// The running process, as the system names it.
namespace vesk::platform {

// The system's id of this process; two processes alive at once never share one.
std::uint64_t process_id();

// Whether a process with the system's id `id` is running on this computer now
// (a process of another user counts). An id can be used again once its process
// has ended, so a true is no proof that it is the same process.
bool process_is_running(std::uint64_t id);

}  // namespace vesk::platform
