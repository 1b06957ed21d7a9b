// The Linux process facts. A Windows build replaces this file.
#include <unistd.h>

#include "vesk/platform/process.hpp"

namespace vesk::platform {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace vesk::platform
