// The Linux desktop. A Windows build replaces this file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "posix_reaping.hpp"
#include "vesk/platform/desktop.hpp"

extern char** environ;

namespace vesk::platform {
namespace {

// xdg-open's exit statuses, as its manual gives them.
std::string opener_failure(int status, std::string_view target) {
  const std::string what(target);
  if (!WIFEXITED(status)) return "xdg-open was stopped before it opened " + what;
  switch (WEXITSTATUS(status)) {
    case 2:
      return what + " does not exist";
    case 3:
      return "no program on this computer opens " + what;
    case 4:
      return "the program that opens " + what + " failed to start";
    default:
      return "xdg-open could not open " + what + " (exit status " +
             std::to_string(WEXITSTATUS(status)) + ")";
  }
}

}  // namespace

Failure open_with_desktop(std::string_view target, std::chrono::milliseconds wait) {
  std::string program = "xdg-open";
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};

  // The opener starts with default signal handling and no blocked signals,
  // whatever this process (a GUI with its own threads) has set for itself.
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawnattr_init(&attributes))
    return Failure(Failure::Kind::Other, std::strerror(error));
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
  if (error != 0) return Failure(Failure::Kind::Other, std::strerror(error));

  // An opener that finds no program says so at once; one that found it may
  // run as long as that program (xdg-open without a desktop session waits for
  // it), so the wait is bounded and polled.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return Failure(Failure::Kind::Other, opener_failure(status, target));
    }
    if (ended < 0 && errno != EINTR) return {};  // reaped elsewhere: not ours to judge
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reap_later(pid);
  return {};
}

}  // namespace vesk::platform
