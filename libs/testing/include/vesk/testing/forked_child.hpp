#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

// A copy of the test process, made with fork, that does some work and reports
// each step it finished as a number down a pipe. Tests kill it at a moment of
// their choosing and learn exactly which steps it had finished by then.
namespace vesk::testing {

class ForkedChild {
 public:
  // Runs `work` in the child with a way to report a step; when `work` returns
  // the child ends with its result as exit status. The child never returns
  // into the test framework, and it ends without running exit handlers.
  using Work = std::function<int(const std::function<void(std::uint32_t)>& report)>;

  explicit ForkedChild(const Work& work) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int out = fds[1];
      int status = work([out](std::uint32_t step) {
        // A report is 4 bytes, below PIPE_BUF, so it is written whole or not at all.
        if (::write(out, &step, sizeof step) != sizeof step) ::_exit(120);
      });
      ::_exit(status);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    reports_ = fds[0];
  }
  ~ForkedChild() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (reports_ >= 0) ::close(reports_);
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return reports_ >= 0; }
  void kill() { ::kill(pid_, SIGKILL); }

  // Waits for the child to end; its exit status, or -signal when a signal ended it.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // Waits for the next step the child reports; false when it ended first.
  bool await_report(std::uint32_t& step) {
    return ::read(reports_, &step, sizeof step) == sizeof step;
  }

  // Every step reported and not yet awaited, in order; call after wait().
  std::vector<std::uint32_t> reports() {
    std::vector<std::uint32_t> steps;
    std::uint32_t step = 0;
    while (::read(reports_, &step, sizeof step) == sizeof step) steps.push_back(step);
    return steps;
  }

 private:
  pid_t pid_ = -1;
  int reports_ = -1;
  bool waited_ = false;
};

}  // namespace vesk::testing
