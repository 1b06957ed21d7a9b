#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Runs the vesk-core binary as the contract's callers do: arguments, a chosen
// environment, text on standard input; captures both outputs and the exit code.
namespace vesk::core::testing {

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

struct CliSetup {
  // The whole environment of the child; nothing of the test's own leaks in,
  // except the sanitizers' options.
  std::map<std::string, std::string> env;
  std::string input;
  std::filesystem::path cwd;  // empty: the test's own
};

inline std::string SlurpFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline CliRun RunCli(const std::vector<std::string>& args, const CliSetup& setup = {}) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "vesk-cli-XXXXXX").string();
  CliRun run;
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "no temporary folder";
    return run;
  }
  const fs::path io = pattern;
  std::ofstream(io / "in", std::ios::binary) << setup.input;

  std::vector<std::string> argv_text = {VESK_CORE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (const auto& [name, value] : setup.env) env_text.push_back(name + "=" + value);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = ::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string in = (io / "in").string(), out = (io / "out").string(),
                    err = (io / "err").string();
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  pid_t pid;
  int spawned = posix_spawn(&pid, VESK_CORE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = SlurpFile(io / "out");
    run.err = SlurpFile(io / "err");
  } else {
    ADD_FAILURE() << "cannot run " << VESK_CORE;
  }
  fs::remove_all(io);
  return run;
}

}  // namespace vesk::core::testing
