// Reading and replaying a library: every operation replays the whole library.
// A synthetic library of 10,000 works from two devices, about 150,000 entries.
// Inside the process: reading the logs into entries, loading the state, and
// replay alone. Then the whole `vesk-core load-library-state` command beside
// its peer, a Python fold of the same lines (json.loads of each, a sort by
// stamp, the last write of each field winning), each a process of its own,
// in turns in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "command_timer.hpp"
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

// The peer: the fold a person would write first. It prints how many things it holds.
constexpr const char* kPythonFold = R"(
import json, os, sys
log = os.path.join(sys.argv[1], "log")
entries = []
for name in sorted(os.listdir(log)):
    if name.endswith(".jsonl"):
        with open(os.path.join(log, name), encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    try:
                        entries.append(json.loads(line))
                    except ValueError:
                        pass
entries.sort(key=lambda e: e["hlc"])
state = {}
for e in entries:
    if e["schema"] < 2:
        state.setdefault(e["entity"], {}).setdefault(e["id"], {})[e["field"]] = e["value"]
print(sum(len(things) for things in state.values()))
)";

// The whole command and the peer, five runs each.
bool compare_with_python_fold() {
  const std::string dir = fixture().dir.string();
  auto times = vesk::bench::time_side_by_side(
      {{VESK_CORE, "load-library-state", dir}, {"/usr/bin/python3", "-c", kPythonFold, dir}}, 5);
  if (!times) {
    std::fprintf(stderr, "vesk-core or the peer (python3) did not run\n");
    return false;
  }
  const vesk::bench::CommandTime ours = (*times)[0];
  const vesk::bench::CommandTime fold = (*times)[1];
  std::printf(
      "vesk-core load-library-state: %.0f ms CPU (%.0f ms wall); Python fold: %.0f ms CPU "
      "(%.0f ms wall): %.1f times as fast (CPU), %.1f (wall)\n",
      1e3 * ours.cpu_seconds, 1e3 * ours.wall_seconds, 1e3 * fold.cpu_seconds,
      1e3 * fold.wall_seconds, fold.cpu_seconds / ours.cpu_seconds,
      fold.wall_seconds / ours.wall_seconds);
  return true;
}

}  // namespace
}  // namespace vesk::cite

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::CpuTimeReporter reporter;
  std::uintmax_t bytes = 0;
  for (const auto& log : std::filesystem::directory_iterator(vesk::cite::fixture().dir / "log")) {
    bytes += log.file_size();
  }
  std::printf("library: %d works, %zu entries from two devices, %.1f MB of logs\n",
              vesk::cite::kWorks, vesk::cite::fixture().entries, static_cast<double>(bytes) / 1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double parse = reporter.function_times["BM_ReadAndParseLogs"];
  double load = reporter.function_times["BM_LoadLibraryState"];
  if (parse > 0 && load > 0) {
    std::printf("load_library_state (reading and replay) / read_device_logs (entries): %.2f\n",
                load / parse);
  }
  const bool compared = vesk::cite::compare_with_python_fold();
  benchmark::Shutdown();
  return compared ? 0 : 1;
}
