// The Linux process facts. A Windows build replaces this file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "vesk/platform/process.hpp"

namespace vesk::platform {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_is_running(std::uint64_t id) {
  const auto pid = static_cast<pid_t>(id);
  if (pid <= 0 || static_cast<std::uint64_t>(pid) != id) return false;
  // Signal 0 only asks; EPERM means the process is there and another user's.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace vesk::platform
