#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::testing {

// A fake xdg-open first on PATH for one test. Until told otherwise it writes
// the arguments of each call, each followed by "|", as one line of its log.
class FakeOpener {
 public:
  FakeOpener();
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  // From now on the opener runs `body` under /bin/sh instead.
  void Run(std::string_view body);
  // From now on there is no opener: PATH names only a folder that holds none.
  void Remove();

  // The log once the opener has ended a line of it. The opener runs on its own,
  // so this waits for it (at most 20 s, on a loaded machine).
  std::string Opened() const;
  // Starts the log afresh.
  void ClearLog() const;
  std::filesystem::path log() const { return folder_ / "opened"; }

 private:
  ScratchFolder folder_;
  ScopedEnvironment environment_;
};

}  // namespace vesk::testing
