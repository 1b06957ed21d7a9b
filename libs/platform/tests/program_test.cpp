/*
 * Tests run_program, which runs a program with arguments and a time limit and fills a ProgramRun
 * with its exit code, both outputs and whether it timed out. start_detached, is_executable_file
 * and executable_path are tested too. Shell runs a script through /bin/sh; programs and
 * non-programs are written into a scratch folder with chosen permissions. A process ended by a
 * signal reports 128 plus the signal number. Past the limit a program gets SIGTERM, and SIGKILL if
 * it ignores that.
 */
#include "vesk/platform/program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "vesk/testing/scratch_folder.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kPlenty{60000};

// Runs script with sh -c under the given limit (60 s by default) and returns the run even when
// starting failed, after recording the failure.
ProgramRun Shell(const std::string& script, milliseconds limit = kPlenty) {
  ProgramRun run;
  auto failure = run_program("/bin/sh", {"-c", script}, limit, run);
  EXPECT_FALSE(failure) << *failure;
  return run;
}

class ProgramTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name, const std::string& text, fs::perms perms) {
    fs::path path = dir_ / name;
    std::ofstream(path) << text;
    fs::permissions(path, perms);
    return path;
  }

  testing::ScratchFolder scratch_;
  fs::path dir_ = scratch_.path();
};

TEST_F(ProgramTest, CapturesBothOutputsAndTheExitCode) {
  ProgramRun run = Shell("echo out; echo err >&2; printf 'more'; exit 3");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "out\nmore");
  EXPECT_EQ(run.err, "err\n");
}

TEST_F(ProgramTest, ArgumentsArriveAsTheyAre) {
  ProgramRun run;
  // sh -c takes the first argument after the script as $0. "$HOME" arrives unexpanded and the
  // empty string stays its own argument, since no shell parses the argument list.
  ASSERT_FALSE(run_program(
      "/bin/sh", {"-c", "printf '%s|' \"$0\" \"$@\"", "zero", "a b", "", "$HOME"}, kPlenty, run));
  EXPECT_EQ(run.out, "zero|a b||$HOME|");
}

TEST_F(ProgramTest, InputIsEmpty) {
  ProgramRun run = Shell("cat; echo end");
  EXPECT_EQ(run.out, "end\n");
}

TEST_F(ProgramTest, LargeOutputsOnBothPipesDoNotStall) {
  // stdout gets 3000000 zeros plus "x\n", 3000002 bytes. Both pipes far exceed a pipe's buffer, so
  // both must be drained while the program runs or it would block.
  ProgramRun run = Shell("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo x");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.size(), 3000002u);
  EXPECT_EQ(run.err.size(), 2000000u);
}

TEST_F(ProgramTest, ASignalGivesOneHundredTwentyEightPlusItsNumber) {
  // kill -9 ends the shell by signal 9, giving 128 + 9 = 137.
  EXPECT_EQ(Shell("kill -9 $$").exit_code, 137);
}

TEST_F(ProgramTest, PastTheLimitTheProgramIsEnded) {
  ProgramRun run = Shell("echo started; sleep 30", milliseconds(1000));
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.exit_code, 128 + SIGTERM);
  // Output written before the limit is kept.
  EXPECT_EQ(run.out, "started\n");
}

TEST_F(ProgramTest, AProgramThatIgnoresTheRequestToEndIsKilled) {
  // env ignores the signal before it runs sleep, which keeps it ignored; the
  // limit leaves it ample time for that on a loaded machine.
  ProgramRun run;
  ASSERT_FALSE(run_program("/usr/bin/env", {"--ignore-signal=TERM", "sleep", "30"},
                           milliseconds(1000), run));
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.exit_code, 128 + SIGKILL);
}

TEST_F(ProgramTest, AHelperLeftHoldingTheOutputsDoesNotHoldTheCaller) {
  // The background sleep keeps copies of the output pipes open after sh exits; the run must still
  // end with sh's exit code and the text written so far.
  ProgramRun run = Shell("sleep 3 & echo done");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "done\n");
}

TEST_F(ProgramTest, NoDescriptorOfThisProcessIsInherited) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  // 0 to 2 are taken, so the leaked descriptor is at least 3 and would add a number to the
  // listing.
  ASSERT_GE(leaky, 3);
  ProgramRun run = Shell("ls /proc/self/fd");
  ::close(leaky);
  // 0, 1, 2 and the descriptor ls reads the folder through.
  EXPECT_EQ(run.out, "0\n1\n2\n3\n");
}

TEST_F(ProgramTest, AProgramThatCannotStartIsAFailure) {
  struct Case {
    fs::path program;
    const char* failure;
  };
  // Each message is the program path plus the system's exec error; a folder gives Permission
  // denied, as execve does for one.
  const Case cases[] = {
      {dir_ / "missing", "No such file or directory"},
      {File("plain", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write),
       "Permission denied"},
      {File("garbage", "not a program\n", fs::perms::owner_all), "Exec format error"},
      {dir_, "Permission denied"},
  };
  for (const auto& c : cases) {
    ProgramRun run;
    auto failure = run_program(c.program, {}, kPlenty, run);
    ASSERT_TRUE(failure) << c.program;
    EXPECT_EQ(*failure, c.program.string() + ": " + c.failure);
  }
}

TEST_F(ProgramTest, ExecutableFilesAreRegularFilesThatMayRun) {
  fs::path program = File("program", "#!/bin/sh\n", fs::perms::owner_all);
  fs::path plain = File("plain", "", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(program, dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_directory(dir_ / "folder");
  EXPECT_TRUE(is_executable_file(program));
  EXPECT_TRUE(is_executable_file(dir_ / "link"));
  EXPECT_FALSE(is_executable_file(plain));
  EXPECT_FALSE(is_executable_file(dir_ / "dangling"));
  // A folder is refused although it usually has execute bits, so only regular files qualify.
  EXPECT_FALSE(is_executable_file(dir_ / "folder"));
  EXPECT_FALSE(is_executable_file(dir_ / "nowhere"));
}

// Waits for `path` to appear, for at most `limit`.
bool Appears(const fs::path& path, milliseconds limit = milliseconds(10000)) {
  // Polls every 20 ms until the path exists or the limit has passed.
  for (auto end = std::chrono::steady_clock::now() + limit; !fs::exists(path);) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

TEST_F(ProgramTest, ADetachedProgramHasNothingOfOursAndIsReaped) {
  // What it was given and holds: its arguments, its standard streams, its
  // descriptors, its session and its own id.
  fs::path program =
      File("stub program",
           "#!/bin/sh\n"
           "here=$(dirname \"$0\")\n"
           "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\\n' ' ')\n"
           "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
           "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
           "printf '%s\\n' \"$*\" \"$streams\" \" $fds\" \"$sid\" \"$$\" > \"$here/seen.tmp\"\n"
           "mv \"$here/seen.tmp\" \"$here/seen\"\n",
           fs::perms::owner_all);
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // dup2 leaves the new descriptor without close-on-exec, so 57 is inheritable while
  // start_detached runs.
  ASSERT_EQ(::dup2(leaky, 57), 57);
  ::close(leaky);
  auto failure = start_detached(program, {"--service", "two words"});
  ::close(57);
  ASSERT_FALSE(failure) << *failure;
  // The stub writes seen.tmp and then renames it, so seen appears only with its whole content.
  ASSERT_TRUE(Appears(dir_ / "seen"));

  std::ifstream in(dir_ / "seen");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "--service two words");
  EXPECT_EQ(lines[1], "/dev/null /dev/null /dev/null ");
  // The descriptor list starts and ends with a space, so " 57 " matches only the whole number 57.
  EXPECT_EQ(lines[2].find(" 57 "), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], lines[4]);  // it leads a session of its own
  // Once it has ended, nothing of it stays behind, not even a zombie.
  EXPECT_TRUE([&] {
    // A zombie keeps its /proc entry until reaped; this waits up to 500 × 20 ms = 10 s for it to
    // vanish.
    for (int i = 0; i < 500; ++i) {
      if (!fs::exists("/proc/" + lines[4])) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }()) << "process "
       << lines[4] << " was never reaped";

  // Unlike run_program, this failure text has no path prefix.
  EXPECT_EQ(*start_detached(dir_ / "missing", {}), "No such file or directory");
}

TEST(ExecutablePath, IsThisTestProgram) {
  fs::path path;
  ASSERT_FALSE(executable_path(path));
  // executable_path gives this test binary itself.
  EXPECT_EQ(path.filename(), "platform_tests");
  EXPECT_TRUE(is_executable_file(path));
}

}  // namespace
}  // namespace vesk::platform
