// Replay against its peer, reading and parsing the same log lines: every
// operation replays the whole library, so replay must stay a small part of it.
// A synthetic library of 10,000 works from two devices, about 150,000 entries.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cpu_time_reporter.hpp"
#include "synthetic_library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

namespace vesk::cite {
namespace {

constexpr int kWorks = 10000;
struct Fixture {
  Fixture()
      : dir(std::filesystem::temp_directory_path() /
            ("vesk-replay-bench-" + std::to_string(getpid()))) {
    entries = bench::write_synthetic_library(dir, kWorks);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::size_t entries;
};

Fixture& fixture() {
  static Fixture library;
  return library;
}

void count_entries(benchmark::State& state) {
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(fixture().entries),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadAndParseLogs(benchmark::State& state) {
  for (auto _ : state) {
    auto logs = read_device_logs(fixture().dir / "log");
    if (!logs || logs->entries.size() != fixture().entries) state.SkipWithError("bad logs");
    benchmark::DoNotOptimize(logs);
  }
  count_entries(state);
}
BENCHMARK(BM_ReadAndParseLogs)->Unit(benchmark::kMillisecond)->MinTime(4);

void BM_LoadLibraryState(benchmark::State& state) {
  Library library{fixture().dir, {}, {}};
  for (auto _ : state) {
    auto replayed = load_library_state(library);
    if (!replayed || replayed->works.size() != kWorks) state.SkipWithError("bad state");
    benchmark::DoNotOptimize(replayed);
  }
  count_entries(state);
}
BENCHMARK(BM_LoadLibraryState)->Unit(benchmark::kMillisecond)->MinTime(4);

// Replay alone, over entries already in memory, copying their values.
void BM_ReplayEntries(benchmark::State& state) {
  auto logs = read_device_logs(fixture().dir / "log");
  for (auto _ : state) {
    LibraryState replayed = replay_entries(logs->entries);
    benchmark::DoNotOptimize(replayed);
  }
  count_entries(state);
}
BENCHMARK(BM_ReplayEntries)->Unit(benchmark::kMillisecond)->MinTime(2);

// Replay alone, taking the values over, as load_library_state does.
void BM_ReplayEntriesTaken(benchmark::State& state) {
  auto logs = read_device_logs(fixture().dir / "log");
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Entry> entries = logs->entries;
    state.ResumeTiming();
    LibraryState replayed = replay_entries(std::move(entries));
    benchmark::DoNotOptimize(replayed);
    state.PauseTiming();
    entries = {};  // the copy's release is not replay's work
    replayed = {};
    state.ResumeTiming();
  }
  count_entries(state);
}
BENCHMARK(BM_ReplayEntriesTaken)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace vesk::cite

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::CpuTimeReporter reporter;
  std::printf("library: %d works, %zu entries from two devices\n", vesk::cite::kWorks,
              vesk::cite::fixture().entries);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double parse = reporter.function_times["BM_ReadAndParseLogs"];
  double load = reporter.function_times["BM_LoadLibraryState"];
  if (parse > 0 && load > 0) {
    std::printf("load_library_state / read_device_logs: %.2f (replay adds %.0f%% to reading)\n",
                load / parse, 100.0 * (load - parse) / parse);
  }
  benchmark::Shutdown();
  return 0;
}
