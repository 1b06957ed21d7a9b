#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/base/json.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/merge.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/platform/sockets.hpp"
#include "vesk/service/config.hpp"
#include "vesk/service/listener.hpp"
#include "vesk/testing/scratch_folder.hpp"

// What the service's tests share: connections that replay a script, scratch
// libraries, a raw client, and programs run as a person would (curl, jq, the
// launcher, veskcite).
namespace vesk::service::testing {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A connection that hands out `input` in pieces of at most `piece` bytes,
// then the end of the stream, or waits out every deadline when `stall`.
class ScriptedConnection final : public platform::Connection {
 public:
  explicit ScriptedConnection(std::string input, std::size_t piece = 1 << 20, bool stall = false)
      : input_(std::move(input)), piece_(piece), stall_(stall) {}

  platform::Failure read_some(char* out, std::size_t size, platform::Deadline,
                              std::size_t& got) override {
    got = std::min({size, piece_, input_.size() - at_});
    if (got == 0 && stall_) return platform::Failure(platform::Failure::Kind::Other, "timed out");
    input_.copy(out, got, at_);
    at_ += got;
    return {};
  }
  platform::Failure write_all(std::string_view bytes, platform::Deadline) override {
    written += bytes;
    return {};
  }
  platform::Failure shutdown_sending() override {
    shut = true;
    return {};
  }
  std::optional<std::uint32_t> peer_user() override { return peer; }

  std::string written;
  bool shut = false;
  std::optional<std::uint32_t> peer = platform::current_user();

 private:
  std::string input_;
  std::size_t at_ = 0;
  std::size_t piece_;
  bool stall_;
};

using vesk::testing::ScratchFolder;

constexpr std::uint64_t kNow = 1709625600000;  // 2024-03-05

inline Json person(const std::string& family, const std::string& given = "") {
  Json name = {{"family", family}};
  if (!given.empty()) name["given"] = given;
  return name;
}

// A work's CSL fields: its authors, year and title, unless `more` has them,
// and the rest of `more`.
inline Json::object_t work_fields(Json authors, int year, const std::string& title,
                                  Json::object_t more = {}) {
  more.try_emplace("type", "article-journal");
  more.try_emplace("author", std::move(authors));
  more.try_emplace("issued", Json{{"date-parts", {{year}}}});
  more.try_emplace("title", title);
  return more;
}

// A library in a scratch folder, made the way the window makes one. The
// device ids of this test's computer live beside it (VESKCITE_STORE), and the
// default library of VESKCITE_DATA is this one. Set before any thread starts.
class FixtureLibrary {
 public:
  FixtureLibrary() {
    ::setenv("VESKCITE_STORE", (folder_.path() / "store").c_str(), 1);
    ::setenv("VESKCITE_DATA", (folder_.path() / "data").c_str(), 1);
    auto made = cite::create_library(library_path());
    EXPECT_TRUE(made.ok()) << (made ? "" : print_cite_error(made.error()));
    if (made) library_ = *made;
  }

  fs::path data() const { return folder_.path() / "data"; }
  fs::path library_path() const { return data() / "Default.vkct"; }
  const cite::Library& library() const { return library_; }
  const fs::path& folder() const { return folder_.path(); }

  std::string add(const Json::object_t& fields) {
    auto id = cite::create_work(library_, fields, now_++);
    EXPECT_TRUE(id.ok());
    return id ? *id : std::string();
  }
  void trash(const std::string& id) {
    EXPECT_TRUE(cite::set_trashed(library_, id, true, now_++).ok());
  }
  // Merges two works that the library finds to be one (they share a DOI).
  void merge(const std::string& a, const std::string& b) {
    auto merged = cite::merge_duplicates(library_, {{a, b}}, now_++);
    ASSERT_TRUE(merged.ok());
    ASSERT_EQ(*merged, 1u);
  }

  // Opens this library for a service started in this process.
  Opener opener() const {
    fs::path path = library_path();
    return [path] { return cite::open_library(path); };
  }

 private:
  ScratchFolder folder_;
  cite::Library library_;
  std::uint64_t now_ = kNow;
};

// A service in this process on a free port, with `limits`. It runs until the
// test program ends.
inline std::uint16_t start_test_service(Opener opener, ServiceLimits limits = {}) {
  ServiceConfig config = service_config(0);
  config.opener = std::move(opener);
  config.limits = limits;
  auto port = start_service(0, std::move(config));
  EXPECT_TRUE(port.ok());
  return port ? *port : 0;
}

// What a raw client saw: the bytes until the service closed, and whether it
// closed cleanly (false: reset, or nothing within the wait).
struct Exchange {
  std::string reply;
  bool closed = false;
};

// Sends `request` (when not empty) and reads until the service closes.
inline Exchange round_trip(std::uint16_t port, std::string_view request,
                           milliseconds wait = milliseconds(20000)) {
  Exchange result;
  std::unique_ptr<platform::Connection> connection;
  if (platform::connect_to_loopback(port, connection)) return result;
  if (!request.empty() &&
      connection->write_all(request, platform::deadline_after(milliseconds(5000)))) {
    return result;
  }
  const platform::Deadline deadline = platform::deadline_after(wait);
  char buffer[8192];
  for (;;) {
    std::size_t got = 0;
    if (connection->read_some(buffer, sizeof buffer, deadline, got)) return result;
    if (got == 0) break;
    result.reply.append(buffer, got);
  }
  result.closed = true;
  return result;
}

// The body after the head of a reply.
inline std::string body_of(const std::string& reply) {
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `argv` (looked up in PATH) with `input` on its standard input; waits.
inline ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input = "") {
  static std::atomic<int> runs{0};
  const fs::path base = fs::temp_directory_path() /
                        ("vesk-run-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
  const std::string in = base.string() + ".in", out = base.string() + ".out",
                    err = base.string() + ".err";
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> text = argv;
  std::vector<char*> args;
  for (std::string& arg : text) args.push_back(arg.data());
  args.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = slurp(out);
  run.err = slurp(err);
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return run;
}

// curl against the service at `port`: `path` and the options before it; the
// output is the status code on a line of its own after the body.
inline ProgramRun curl(std::uint16_t port, const std::string& path,
                       std::vector<std::string> options = {},
                       std::vector<std::string> as_user = {}) {
  std::vector<std::string> argv = std::move(as_user);
  argv.insert(argv.end(), {"curl", "-sS", "--max-time", "20", "-w", "\n%{http_code}"});
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  return run_program(argv);
}

// Programs of another user of this computer (nobody) that connect to `port`
// as fast as they can, each waiting for its refusal, until `lasting` has
// passed or each has made `most` connections. Forked from this process, so
// only where it runs as root; elsewhere there is no flood.
class OtherUserFlood {
 public:
  OtherUserFlood(std::uint16_t port, std::chrono::milliseconds lasting, int programs = 4,
                 int most = 100000) {
    if (::geteuid() != 0) return;
    for (int i = 0; i < programs; ++i) {
      int counts[2];
      if (::pipe(counts) != 0) break;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(counts[0]);
        flood(port, lasting, most, counts[1]);
      }
      ::close(counts[1]);
      if (pid < 0) {
        ::close(counts[0]);
        break;
      }
      children_.push_back({pid, counts[0]});
    }
  }
  ~OtherUserFlood() { finish(); }
  OtherUserFlood(const OtherUserFlood&) = delete;
  OtherUserFlood& operator=(const OtherUserFlood&) = delete;

  bool running_as_other_user() const { return !children_.empty() || finished_ > 0; }

  // Waits for the programs to end by themselves; the connections they made.
  std::size_t finish() {
    for (const Child& child : children_) {
      std::uint64_t made = 0;
      if (::read(child.counts, &made, sizeof made) == sizeof made) total_ += made;
      ::close(child.counts);
      ::waitpid(child.pid, nullptr, 0);
      ++finished_;
    }
    children_.clear();
    return total_;
  }

 private:
  struct Child {
    pid_t pid;
    int counts;
  };

  // The forked program: system calls only, then _exit.
  [[noreturn]] static void flood(std::uint16_t port, std::chrono::milliseconds lasting, int most,
                                 int counts) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(1);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + lasting;
    std::uint64_t made = 0;
    while (made < static_cast<std::uint64_t>(most) && std::chrono::steady_clock::now() < end) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      timeval wait{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ++made;
        char reply[512];
        while (::recv(fd, reply, sizeof reply, 0) > 0) {
        }
      }
      ::close(fd);
    }
    (void)!::write(counts, &made, sizeof made);
    ::_exit(0);
  }

  std::vector<Child> children_;
  std::size_t total_ = 0;
  int finished_ = 0;
};

// A program started in the background, ended by its own id when the test ends.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env)
      : out_(fs::temp_directory_path() /
             ("vesk-bg-" + std::to_string(::getpid()) + "-" + std::to_string(count_++))) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> text = argv;
    std::vector<char*> args;
    for (std::string& arg : text) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundProgram() {
    kill();
    fs::remove(out_);
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ == 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = 0;
    return false;
  }
  void kill() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // What it printed so far.
  std::string output() const { return slurp(out_); }

  // The port a launcher printed, waiting for it a few seconds.
  std::uint16_t launcher_port() {
    for (int i = 0; i < 200; ++i) {
      const std::string text = output();
      if (text.starts_with("port ") && text.find('\n') != std::string::npos) {
        return static_cast<std::uint16_t>(std::stoi(text.substr(5)));
      }
      if (!running()) return 0;
      ::usleep(25'000);
    }
    return 0;
  }

  // The resident memory, and its peak, in KiB, from /proc.
  std::size_t memory_kib(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stoul(line.substr(std::string(field).size()));
    }
    return 0;
  }

 private:
  static inline std::atomic<int> count_{0};
  fs::path out_;
  pid_t pid_ = 0;
};

}  // namespace vesk::service::testing
