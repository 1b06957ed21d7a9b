// Running programs on Linux. A Windows build replaces this file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "posix_reaping.hpp"
#include "vesk/platform/program.hpp"

extern char** environ;

namespace vesk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A program that was asked to end gets this long before it is killed.
constexpr std::chrono::milliseconds kGraceAfterTerm{2000};
// How long the outputs are still read once the program has ended.
constexpr std::chrono::milliseconds kReadAfterExit{1000};
constexpr int kPollMs = 20;
// What is kept of each output; a runaway program is read to its end but not kept.
constexpr std::size_t kMaxKept = 16u << 20;

// The failure `code` (an errno value) of running `program`, named by its path.
Failure failure_of(const std::filesystem::path& program, int code) {
  return Failure(Failure::Kind::Other, program, std::strerror(code));
}

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends close on exec: the child gets only the copies dup2 makes.
Failure make_pipe(const std::filesystem::path& program, Descriptor& read_end,
                  Descriptor& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure_of(program, errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Reads what is there; false once the pipe is at its end (or broken).
bool drain(int fd, std::string& kept) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = kMaxKept - std::min(kMaxKept, kept.size());
      kept.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Failure run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds time_limit, ProgramRun& out) {
  out = ProgramRun{};
  Descriptor out_read, out_write, err_read, err_write;
  if (auto failure = make_pipe(program, out_read, out_write)) return failure;
  if (auto failure = make_pipe(program, err_read, err_write)) return failure;

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
  // Descriptors that other parts of the process opened without O_CLOEXEC (a
  // listening socket, say) stay out of the child as well.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // A group of its own, so that the time limit reaches the helpers it starts;
  // default signal handling and no blocked signals, whatever this process set.
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setflags(
      &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &all);

  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies(arguments);
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  out_write.reset();
  err_write.reset();
  if (spawned != 0) return failure_of(program, spawned);

  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true;
  bool exited = false;
  int status = 0;
  Failure broken;
  auto deadline = Clock::now() + time_limit;
  Clock::time_point exit_time;
  for (;;) {
    if (!exited) {
      const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
      // ECHILD: this process ignores SIGCHLD, so the system reaped it and kept
      // no status.
      if (reaped == pid || (reaped < 0 && errno == ECHILD)) {
        if (reaped < 0) status = W_EXITCODE(255, 0);
        exited = true;
        exit_time = Clock::now();
      }
    }
    const auto now = Clock::now();
    if (exited && !out_open && !err_open) break;
    // A helper it left behind may hold the outputs open; what it writes later
    // is not the program's answer.
    if (exited && now >= exit_time + kReadAfterExit) break;
    if (!exited && now >= deadline) {
      if (out.timed_out) {
        ::kill(-pid, SIGKILL);
        break;
      }
      ::kill(-pid, SIGTERM);
      out.timed_out = true;
      deadline = now + kGraceAfterTerm;
      continue;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out_read.get(), POLLIN, 0};
    if (err_open) fds[count++] = {err_read.get(), POLLIN, 0};
    // Short waits: the end of the program is noticed by waitpid, not by poll.
    const int ready = ::poll(fds, count, kPollMs);
    if (ready < 0 && errno != EINTR) {
      broken = failure_of(program, errno);
      ::kill(-pid, SIGKILL);
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out_read.get()) {
        out_open = drain(fds[i].fd, out.out);
      } else {
        err_open = drain(fds[i].fd, out.err);
      }
    }
  }
  if (!exited) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  out.exit_code = exit_code_of(status);
  return broken;
}

Failure start_detached(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // Its own session: the terminal or the window that started us ending does
  // not end it.
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &all);

  std::string name = program.string();
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv{name.data()};
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (int error = ::posix_spawn(&pid, name.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                environ)) {
    return Failure(error == ENOENT ? Failure::Kind::NotFound : Failure::Kind::Other,
                   std::strerror(error));
  }
  reap_later(pid);
  return {};
}

Failure executable_path(std::filesystem::path& out) {
  std::error_code error;
  out = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Failure(Failure::Kind::Other, error.message());
  return {};
}

void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: once it ends, it stays a zombie until this process ends.
  }
}

}  // namespace vesk::platform
