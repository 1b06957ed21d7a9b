// Requests per second of the local service on a library of 10,000 works, as
// Writer asks when it refreshes a long document: one client, then 16 at once.
// The peer is the same handler called in this process without HTTP, so the
// ratio is what the connection, the request reading and the reply add.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "synthetic_library.hpp"
#include "vesk/platform/sockets.hpp"
#include "vesk/service/listener.hpp"
#include "vesk/service/status.hpp"
#include "vesk/service/works_search.hpp"

namespace vesk::service {
namespace {

constexpr int kWorks = 10000;

// One request on a connection of its own; true when it was answered 200.
bool ask(std::uint16_t port, const std::string& target) {
  std::unique_ptr<platform::Connection> connection;
  if (platform::connect_to_loopback(port, connection)) return false;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:23129\r\n\r\n";
  const auto deadline = platform::deadline_after(std::chrono::seconds(120));
  if (connection->write_all(request, deadline)) return false;
  std::string reply;
  char buffer[65536];
  for (;;) {
    std::size_t got = 0;
    if (connection->read_some(buffer, sizeof buffer, deadline, got)) return false;
    if (got == 0) break;
    reply.append(buffer, got);
  }
  return reply.starts_with("HTTP/1.1 200 OK\r\n");
}

struct Fixture {
  Fixture()
      : dir(std::filesystem::temp_directory_path() /
            ("vesk-service-bench-" + std::to_string(getpid()))) {
    cite::bench::write_synthetic_library(dir, kWorks);
    ServiceConfig config = service_config(0);
    config.opener = opener();
    auto started = start_service(0, std::move(config));
    port = started ? *started : 0;
  }

  // The service's first request reads every log; the ones measured find the
  // session open, as a running service does.
  void warm() {
    static const bool warmed = ask(port, "/v1/status");
    (void)warmed;
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  Opener opener() const {
    cite::Library library{dir, "01HR000000000000000000LIB0", cite::bench::kImporter};
    return [library] { return Result<cite::Library>(library); };
  }

  std::filesystem::path dir;
  std::uint16_t port = 0;
};

Fixture& fixture() {
  static Fixture library;
  return library;
}

// `clients` clients at once, each asking one request after another.
void ask_in_parallel(benchmark::State& state, const std::string& target) {
  const int clients = static_cast<int>(state.range(0));
  constexpr int kEach = 4;
  fixture().warm();
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          if (!ask(fixture().port, target)) failed = true;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (failed) state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations() * clients * kEach);
}

void BM_HttpStatus(benchmark::State& state) { ask_in_parallel(state, "/v1/status"); }
BENCHMARK(BM_HttpStatus)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(1)
    ->Arg(16)
    ->Iterations(5);

void BM_HttpWorks(benchmark::State& state) { ask_in_parallel(state, "/v1/works?q="); }
BENCHMARK(BM_HttpWorks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(1)
    ->Arg(16)
    ->Iterations(5);

void BM_DirectStatus(benchmark::State& state) {
  ServiceLibrary library(fixture().opener());
  handle_status(library);
  for (auto _ : state) benchmark::DoNotOptimize(handle_status(library));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DirectWorks(benchmark::State& state) {
  ServiceLibrary library(fixture().opener());
  const std::map<std::string, std::string> query = {{"q", ""}};
  handle_works(library, query);
  for (auto _ : state) benchmark::DoNotOptimize(handle_works(library, query));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectWorks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Keeps each run's requests per second of wall time: the service's work
// happens on its own threads, which a client's CPU time does not see.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double per_second(const std::string& name) const {
    auto found = rates.find(name);
    return found == rates.end() ? 0 : found->second.value;
  }
  std::map<std::string, benchmark::Counter> rates;  // by the run's whole name
};

}  // namespace
}  // namespace vesk::service

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::service::RateReporter reporter;
  std::printf("library: %d works; service on port %u\n", vesk::service::kWorks,
              static_cast<unsigned>(vesk::service::fixture().port));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* endpoint : {"Status", "Works"}) {
    const std::string http = std::string("BM_Http") + endpoint + "/1/iterations:5/real_time";
    const std::string many = std::string("BM_Http") + endpoint + "/16/iterations:5/real_time";
    const std::string direct = std::string("BM_Direct") + endpoint + "/iterations:20/real_time";
    const double one = reporter.per_second(http), sixteen = reporter.per_second(many),
                 peer = reporter.per_second(direct);
    if (one > 0 && peer > 0) {
      std::printf(
          "%s: %.2f requests/s with one client, %.2f with 16; direct call %.2f/s; "
          "HTTP costs %.2fx the direct call\n",
          endpoint, one, sixteen, peer, peer / one);
    }
  }
  benchmark::Shutdown();
  return 0;
}
