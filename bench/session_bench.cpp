// One-work operations in a warm session against the cold replay that every
// operation paid before: a synthetic library of 50,000 works from two devices.
// The goal is each warm operation under 20 ms, a click's worth.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cpu_time_reporter.hpp"
#include "synthetic_library.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/cite/store/session.hpp"

namespace vesk::cite {
namespace {

constexpr int kWorks = 50000;
const std::string kDevice = "cccccccccccc";  // this computer: a third log

struct Fixture {
  Fixture()
      : dir(std::filesystem::temp_directory_path() /
            ("vesk-session-bench-" + std::to_string(getpid()))),
        library{dir, "0123456789", kDevice} {
    entries = cite::bench::write_synthetic_library(dir, kWorks);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  cite::Library library;
  std::size_t entries;
};

Fixture& fixture() {
  static Fixture library;
  return library;
}

// One session for all warm runs, opened (read whole) before the first.
Session& session() {
  static Session* open = [] {
    auto* s = new Session(fixture().library);
    auto state = s->state();
    if (!state || (*state)->works.size() != kWorks) std::abort();
    return s;
  }();
  return *open;
}

std::uint64_t now_ms() { return cite::bench::kStart + kWorks * 100 + 1000; }

std::string some_work(std::int64_t i) {
  return cite::bench::ulid('W', static_cast<int>(i % kWorks));
}

// The peer: what every operation cost without a session.
void BM_ColdLoadLibraryState(benchmark::State& state) {
  for (auto _ : state) {
    auto replayed = cite::load_library_state(fixture().library);
    if (!replayed || replayed->works.size() != kWorks) state.SkipWithError("bad state");
    benchmark::DoNotOptimize(replayed);
  }
}
BENCHMARK(BM_ColdLoadLibraryState)->Unit(benchmark::kMillisecond)->MinTime(3);

// A session's first operation: every log read whole, with what it keeps to
// read only what they gain from then on.
void BM_ColdSessionFirstRead(benchmark::State& state) {
  for (auto _ : state) {
    Session fresh(fixture().library);
    auto replayed = fresh.state();
    if (!replayed || (*replayed)->works.size() != kWorks) state.SkipWithError("bad state");
  }
}
BENCHMARK(BM_ColdSessionFirstRead)->Unit(benchmark::kMillisecond)->MinTime(3);

// The plain call: reads the logs for the clock, then appends.
void BM_ColdSetRating(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) {
    auto done = cite::set_rating(fixture().library, some_work(i++), 4, now_ms());
    if (!done) state.SkipWithError("set_rating failed");
  }
}
BENCHMARK(BM_ColdSetRating)->Unit(benchmark::kMillisecond)->MinTime(3);

// set-rating in a warm session: check the logs, stamp, append (with its flush
// to the disk), take the entry in.
void BM_WarmSetRating(benchmark::State& state) {
  Session& open = session();
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string id = some_work(i++);
    auto done =
        open.run([&](cite::HeldLibrary& held) { return cite::set_rating(held, id, 3, now_ms()); });
    if (!done) state.SkipWithError("set_rating failed");
  }
}
BENCHMARK(BM_WarmSetRating)->Unit(benchmark::kMillisecond)->MinTime(2);

// work-labels of one work in a warm session: check the logs, build the labels.
void BM_WarmWorkLabels(benchmark::State& state) {
  Session& open = session();
  std::int64_t i = 0;
  for (auto _ : state) {
    auto replayed = open.state();
    if (!replayed) state.SkipWithError("state failed");
    auto view = cite::work_to_csl(**replayed, some_work(i++));
    if (!view) state.SkipWithError("no work");
    const std::string author = cite::author_label(view->fields);
    const std::string year = cite::work_year(view->fields);
    std::string labels = cite::field_text(view->fields, "title") + author + year +
                         cite::citation_label(author, year) + cite::date_added_label(*view) +
                         cite::read_state_label(*view);
    benchmark::DoNotOptimize(labels);
  }
}
BENCHMARK(BM_WarmWorkLabels)->Unit(benchmark::kMillisecond)->MinTime(2);

// Another device's line arrives (a sync), then one work is read.
void BM_WarmAfterAnotherDeviceWrote(benchmark::State& state) {
  Session& open = session();
  const std::filesystem::path log = fixture().dir / "log" / (cite::bench::kEditor + ".jsonl");
  cite::Hlc stamp{cite::bench::kEditor, now_ms(), 0};
  std::int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string line;
    stamp = cite::tick(stamp, now_ms());
    (void)cite::append_entry_line(
        line, cite::new_entry(stamp, cite::kWork, some_work(i), "read-state", "read"));
    std::ofstream(log, std::ios::binary | std::ios::app) << line;
    state.ResumeTiming();
    auto replayed = open.state();
    if (!replayed) state.SkipWithError("state failed");
    benchmark::DoNotOptimize(cite::work_to_csl(**replayed, some_work(i++)));
  }
}
BENCHMARK(BM_WarmAfterAnotherDeviceWrote)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace vesk::cite

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::CpuTimeReporter reporter;
  std::printf("library: %d works, %zu entries from two devices\n", vesk::cite::kWorks,
              vesk::cite::fixture().entries);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double cold = reporter.function_times["BM_ColdLoadLibraryState"];
  for (const char* warm :
       {"BM_WarmSetRating", "BM_WarmWorkLabels", "BM_WarmAfterAnotherDeviceWrote"}) {
    const double time = reporter.function_times[warm];
    const double wall = reporter.function_real_times[warm];
    if (cold > 0 && time > 0) {
      std::printf("%s: %.2f ms CPU (%.2f ms wall), 1/%.0f of the cold replay (goal: under 20 ms)\n",
                  warm, time, wall, cold / time);
    }
  }
  if (vesk::cite::session().whole_readings() != 1)
    std::printf("the session read everything again\n");
  benchmark::Shutdown();
  return 0;
}
