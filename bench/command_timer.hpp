// Runs a whole command, as a person or a script would, and measures the CPU
// time (user and system) that it and its children took, which a shared
// machine changes less than the wall clock. The benchmarks time our commands
// beside their peers' this way, in the same run.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vesk::bench {

struct CommandTime {
  double cpu_seconds = 0;
  double wall_seconds = 0;
};

// Runs `argv` with its output thrown away; nothing when it did not run or
// failed.
inline std::optional<CommandTime> time_command(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return CommandTime{
      seconds(usage.ru_utime) + seconds(usage.ru_stime),
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The median of each command's times over `runs` runs, the commands taking turns
// so that a change in the machine's load falls on both; nothing when one failed.
inline std::optional<std::vector<CommandTime>> time_side_by_side(
    const std::vector<std::vector<std::string>>& commands, int runs) {
  std::vector<std::vector<CommandTime>> times(commands.size());
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      auto time = time_command(commands[i]);
      if (!time) return std::nullopt;
      times[i].push_back(*time);
    }
  }
  std::vector<CommandTime> medians;
  for (auto& list : times) {
    auto median = [&](double CommandTime::*part) {
      std::vector<double> values;
      for (const CommandTime& time : list) values.push_back(time.*part);
      std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
      return values[values.size() / 2];
    };
    medians.push_back({median(&CommandTime::cpu_seconds), median(&CommandTime::wall_seconds)});
  }
  return medians;
}

}  // namespace vesk::bench
