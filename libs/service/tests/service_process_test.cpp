// The service in a process of its own: the test launcher on a free port, and
// veskcite --service on the real one.
#include <iostream>
#include <thread>

#include "service_test_support.hpp"
#include "vesk/cite/store/id.hpp"

namespace vesk::service {
namespace {

using std::chrono::milliseconds;
using testing::BackgroundProgram;
using testing::person;
using testing::ProgramRun;
using testing::round_trip;
using testing::run_program;
using testing::work_fields;

// Sends a bare GET with Host localhost and returns the raw reply, status line included, so callers
// check its prefix.
std::string Get(std::uint16_t port, const std::string& path) {
  return round_trip(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n").reply;
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  // Gives the owner back full rights on the folder BrokenData left with none. The error_code
  // overload keeps this from throwing when that folder was never made.
  ~ServiceProcessTest() override {
    std::error_code ec;
    std::filesystem::permissions(folder_.path() / "broken", std::filesystem::perms::owner_all, ec);
  }

  // Points the data, the store and the local app data all into the scratch folder.
  std::map<std::string, std::string> Env(const std::filesystem::path& data) {
    return {{"VESKCITE_DATA", data.string()},
            {"VESKCITE_STORE", (folder_.path() / "store").string()},
            {"LOCALAPPDATA", (folder_.path() / "local").string()}};
  }
  // The launcher on a free port, serving `data`.
  std::uint16_t Launch(const std::filesystem::path& data) {
    // Each call replaces launcher_, so only the latest launched program is reachable through it. A
    // port of 0 means none was reported.
    launcher_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{VESK_SERVICE_LAUNCHER},
                                                    Env(data));
    const std::uint16_t port = launcher_->launcher_port();
    EXPECT_NE(port, 0) << launcher_->output();
    return port;
  }
  // A data folder whose default library is a file, so it cannot be opened;
  // unreadable too, where the tests do not run as root.
  std::filesystem::path BrokenData() {
    const auto data = folder_.path() / "broken";
    std::filesystem::create_directories(data);
    std::ofstream(data / "Default.vkct") << "not a library";
    std::filesystem::permissions(data, std::filesystem::perms::none);
    return data;
  }

  testing::ScratchFolder folder_;
  std::unique_ptr<BackgroundProgram> launcher_;
};

// run.out holds the body, a newline and then the status code, as the post lambda below also reads
// it, so the body ends at the last newline. Between the fixed head and tail sits the new library's
// id, which must be a ULID.
TEST_F(ServiceProcessTest, StatusOfANewDefaultLibrary) {
  const std::uint16_t port = Launch(folder_.path() / "empty");
  ProgramRun run = testing::curl(port, "/v1/status");
  const std::string body = run.out.substr(0, run.out.rfind('\n'));
  const std::string head = "{\"api\":1,\"library\":{\"id\":\"";
  const std::string tail = "\"},\"name\":\"VeskCite\",\"service\":\"0.1.0\",\"works\":0}";
  ASSERT_TRUE(body.starts_with(head) && body.ends_with(tail)) << body;
  EXPECT_TRUE(cite::is_ulid(body.substr(head.size(), body.size() - head.size() - tail.size())))
      << body;
}

TEST_F(ServiceProcessTest, StylesAnswerEvenWhenTheLibraryCannotBeOpened) {
  // Runs once with a data folder that does not exist yet and once with the broken one. jq prints
  // the style count and the first style's id on separate lines.
  for (const auto& data : {folder_.path() / "empty", BrokenData()}) {
    const std::uint16_t port = Launch(data);
    ProgramRun run = run_program({"sh", "-c",
                                  "curl -sS http://127.0.0.1:" + std::to_string(port) +
                                      "/v1/styles | jq '(.styles|length), .styles[0].id'"});
    EXPECT_EQ(run.out, "32\n\"apa\"\n") << run.err;
  }
}

TEST_F(ServiceProcessTest, BadBodyIsRefusedBeforeABrokenLibraryIsOpened) {
  const std::uint16_t port = Launch(BrokenData());
  // Returns the status code found after the last newline of curl's output, and the body found
  // before it.
  auto post = [&](const std::string& body) {
    ProgramRun run = testing::curl(port, "/v1/items",
                                   {"-H", "Content-Type: application/json", "--data-binary", body});
    return std::make_pair(run.out.substr(run.out.rfind('\n') + 1),
                          run.out.substr(0, run.out.rfind('\n')));
  };
  // Each body is malformed, including a duplicate field and 128 levels of nesting, and must be
  // refused with 400 even though the library cannot be opened.
  for (const std::string& body :
       std::vector<std::string>{"{}", R"({"ids": ["A"], "ids": ["B"]})", "[7]",
                                std::string(128, '[') + std::string(128, ']')}) {
    auto [status, reply] = post(body);
    EXPECT_EQ(status, "400") << body;
    EXPECT_TRUE(reply.starts_with(R"({"error":"The request could not be read: )")) << reply;
  }
  // A well-formed body gets past reading and reaches the opener, which fails with 503, as does a
  // plain status request.
  auto [status, reply] = post(R"({"ids": []})");
  EXPECT_EQ(status, "503");
  EXPECT_TRUE(reply.starts_with(R"({"error":"The VeskCite library cannot be opened: )")) << reply;
  EXPECT_TRUE(Get(port, "/v1/status").starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
}

TEST_F(ServiceProcessTest, ManyParallelClientsLeaveMemoryBoundedAndTheServiceAnswering) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "AddressSanitizer keeps freed memory in quarantine: the resident size says nothing";
#endif
  // Fifty works give the search something to scan: authors Author0 to Author49, with years 2000 to
  // 2019 repeating.
  testing::FixtureLibrary fixture;
  for (int i = 0; i < 50; ++i) {
    fixture.add(work_fields(Json::array({person("Author" + std::to_string(i))}), 2000 + i % 20,
                            "Title " + std::to_string(i)));
  }
  const std::uint16_t port = Launch(fixture.data());
  ASSERT_TRUE(Get(port, "/v1/status").starts_with("HTTP/1.1 200 OK"));
  // VmRSS is the launcher's resident size in KiB and serves as the baseline.
  const std::size_t started = launcher_->memory_kib("VmRSS:");

  std::vector<std::size_t> after;
  // Each round starts 200 threads at once, half asking for a works search and half for the status,
  // and waits for all of them.
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i) {
      clients.emplace_back([&, i] {
        if (Get(port, i % 2 ? "/v1/works?q=title" : "/v1/status").starts_with("HTTP/1.1 200 OK")) {
          ++answered;
        }
      });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered, 200);
    after.push_back(launcher_->memory_kib("VmRSS:"));
  }
  // At most 64 connections are served at once, each by a thread that keeps
  // little (measured: 5 MiB at the start, 8 MiB after any number of rounds).
  // Asking who the peer is reads nothing that grows with the sockets open.
  const std::size_t peak = launcher_->memory_kib("VmHWM:");
  EXPECT_LT(peak, started + 32 * 1024) << "started at " << started << " KiB";
  EXPECT_LT(after[2], after[0] + 4 * 1024) << "after the first round " << after[0] << " KiB";
  EXPECT_TRUE(Get(port, "/v1/status").starts_with("HTTP/1.1 200 OK"));
}

// 64 clients announcing 16 MiB each and sending 4 MiB of it: every one is
// refused with 413 from its head, and the service holds none of the bytes.
TEST_F(ServiceProcessTest, BodiesAboveTheirEndpointsLimitAreNeverHeldInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "AddressSanitizer keeps freed memory in quarantine: the resident size says nothing";
#endif
  const std::uint16_t port = Launch(folder_.path() / "empty");
  ASSERT_TRUE(Get(port, "/v1/status").starts_with("HTTP/1.1 200 OK"));
  const std::size_t started = launcher_->memory_kib("VmRSS:");
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  // 4 << 20 is 4 MiB of [, sent as the start of the announced 16 MiB.
  const std::string sent(4 << 20, '[');
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&] {
      std::unique_ptr<platform::Connection> connection;
      // A truthy result is taken as a failed connect, and that client then never counts as
      // refused.
      if (platform::connect_to_loopback(port, connection)) return;
      const std::string head =
          "POST /v1/render HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
          "Content-Length: 16777216\r\n\r\n";
      (void)connection->write_all(head, platform::deadline_after(milliseconds(2000)));
      (void)connection->write_all(sent, platform::deadline_after(milliseconds(3000)));
      char buffer[512];
      std::size_t got = 0;
      // Only the first read is examined. A false return from read_some is taken as a successful
      // read, whose bytes must begin with a 413 status line.
      if (!connection->read_some(buffer, sizeof buffer,
                                 platform::deadline_after(milliseconds(5000)), got) &&
          std::string(buffer, got).starts_with("HTTP/1.1 413 ")) {
        ++refused;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const std::size_t peak = launcher_->memory_kib("VmHWM:");
  std::cout << "64 bodies of 16 MiB announced: resident " << started << " KiB at the start, peak "
            << peak << " KiB\n";
  EXPECT_EQ(refused, 64);
  // The same 32 MiB bound as above, far below the 64 times 16 MiB that was announced.
  EXPECT_LT(peak, started + 32 * 1024) << "started at " << started << " KiB";
  EXPECT_TRUE(Get(port, "/v1/status").starts_with("HTTP/1.1 200 OK"));
}

// The flag must be exactly --service. With no flag, an upper-case flag or a flag with a value,
// veskcite exits with 101 and an error line.
TEST(Veskcite, WithoutServiceItTakesTheExitPath) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {VESK_VESKCITE}, {VESK_VESKCITE, "--SERVICE"}, {VESK_VESKCITE, "--service=1"}}) {
    ProgramRun run = run_program(args);
    EXPECT_EQ(run.exit_code, 101) << args.back();
    EXPECT_TRUE(run.err.starts_with("error while running VeskCite: ")) << run.err;
  }
}

// Waits until the service on 23129 answers /v1/status, at most `wait`.
bool AnswersWithin(milliseconds wait) {
  // Polls every 50 ms against a steady clock until wait has passed.
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (Get(kServicePort, "/v1/status").starts_with("HTTP/1.1 200 OK")) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

TEST_F(ServiceProcessTest, Port23129SecondServiceWaitsAndTakesOverWhenTheFirstEnds) {
  {
    // A truthy result is read as the port being held elsewhere. When the listen succeeds, the
    // probe closes at the end of the block so the service can bind the port.
    std::unique_ptr<platform::Listener> probe;
    if (platform::listen_on_loopback(kServicePort, 1, probe)) {
      GTEST_SKIP() << "port 23129 is held by another program";
    }
  }
  testing::FixtureLibrary fixture;
  // "--service" in any place.
  BackgroundProgram first({VESK_VESKCITE, "--other", "--service"}, Env(fixture.data()));
  ASSERT_TRUE(AnswersWithin(milliseconds(10000)));
  // Connections the service closed first linger on the port after it ends.
  for (int i = 0; i < 5; ++i) Get(kServicePort, "/v1/styles");

  // The second copy starts while the first holds the port. After 2.5 s it must still be running
  // rather than have exited, and once the first is killed it must answer within 3 s.
  BackgroundProgram second({VESK_VESKCITE, "--service"}, Env(fixture.data()));
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_TRUE(second.running());
  first.kill();
  EXPECT_TRUE(AnswersWithin(milliseconds(3000)));
  EXPECT_TRUE(second.running());
}

}  // namespace
}  // namespace vesk::service
