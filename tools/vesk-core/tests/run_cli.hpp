#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Runs the vesk-core binary the way a maintainer would, for tests that check
// what it prints and how it exits.
namespace vesk::core::testing {

struct CliResult {
  int exit_code = -1;      // -1 when it did not exit normally
  double cpu_seconds = 0;  // user and system time, which a busy machine barely changes
  std::string out;
  std::string err;
};

// What the child gets besides its arguments.
struct CliSetup {
  // The child's whole environment (the sanitizers' options are passed on too);
  // nothing: the test's own environment.
  std::optional<std::map<std::string, std::string>> env;
  std::string input;          // its standard input
  std::filesystem::path cwd;  // empty: the test's own current folder
};

// Runs vesk-core with `args`; waits for it to end.
inline CliResult run_cli(const std::vector<std::string>& args, const CliSetup& setup = {}) {
  static std::atomic<int> runs{0};
  auto base = std::filesystem::temp_directory_path() /
              ("vesk-cli-" + std::to_string(getpid()) + "-" + std::to_string(runs++));
  std::string in_path = base.string() + ".in";
  std::string out_path = base.string() + ".out";
  std::string err_path = base.string() + ".err";
  std::ofstream(in_path, std::ios::binary) << setup.input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  std::vector<std::string> argv_text = {VESK_CORE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (setup.env) {
    for (const auto& [name, value] : *setup.env) env_text.push_back(name + "=" + value);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = getenv(name)) env_text.push_back(std::string(name) + "=" + value);
    }
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  CliResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, VESK_CORE, &actions, nullptr, argv.data(),
                  setup.env ? envp.data() : environ) == 0) {
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
      result.exit_code = WEXITSTATUS(status);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  std::filesystem::remove(in_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

}  // namespace vesk::core::testing
