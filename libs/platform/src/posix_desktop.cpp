// The Linux desktop. A Windows build replaces this file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "vesk/platform/desktop.hpp"

extern char** environ;

namespace vesk::platform {

std::optional<std::string> open_with_desktop(std::string_view target) {
  std::string program = "xdg-open";
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};

  // The opener starts with default signal handling and no blocked signals,
  // whatever this process (a GUI with its own threads) has set for itself.
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawnattr_init(&attributes)) return std::strerror(error);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and reports a failed exec too.
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::strerror(error);

  // A thread of its own waits for the opener, which may run as long as the
  // browser it starts, so that it leaves no zombie behind.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the ended opener stays a zombie until this process ends.
  }
  return std::nullopt;
}

}  // namespace vesk::platform
