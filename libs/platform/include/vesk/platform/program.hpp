#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "vesk/platform/files.hpp"

// Other programs: finding out whether a file can be run, running one to its
// end with its output captured, starting one that outlives us, and where this
// program itself is.
namespace vesk::platform {

// How a program that was started ended.
struct ProgramRun {
  int exit_code = 0;       // its exit status; 128 + the signal's number when a signal ended it
  bool timed_out = false;  // it was still running at the time limit and was ended
  std::string out;         // everything it wrote to its standard output
  std::string err;         // and to its standard error
};

// True when `path` names a regular file (links followed) that this process may
// execute.
bool is_executable_file(const std::filesystem::path& path);

// Runs the program at `program` (a path: nothing is searched) with `arguments`
// after its own name and this process's environment. Its standard input is
// empty; both outputs are read as they come, so neither pipe fills up and stalls
// it (16 MiB of each is kept, the rest read and dropped). Waits for it to end;
// once it has, outputs that a helper it left behind keeps open are read for one
// more second only. Past `time_limit` it and every process it started in
// its group are asked to end, then killed (`timed_out` is set). No descriptor of
// this process is inherited. A failure means it could not be started: the
// program's path and the system's description of why.
Failure run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds time_limit, ProgramRun& out);

// Starts the program at `program` (a path: nothing is searched) with
// `arguments` after its own name, in a session of its own, with its standard
// streams on /dev/null, and returns without waiting: a thread of ours reaps it
// when it ends, so it never stays a zombie. No descriptor of this process is
// inherited. A failure means it could not be started: the system's text.
Failure start_detached(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments);

// The path of the running program's executable file, as the system knows it.
Failure executable_path(std::filesystem::path& out);

}  // namespace vesk::platform
