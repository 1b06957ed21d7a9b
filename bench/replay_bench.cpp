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

#include "vesk/cite/log.hpp"
#include "vesk/cite/replay.hpp"

namespace vesk::cite {
namespace {

constexpr int kWorks = 10000;
const std::string kImporter = "aaaaaaaaaaaa";
const std::string kEditor = "bbbbbbbbbbbb";
constexpr std::uint64_t kStart = 1709625600000;  // 2024-03-05

std::string ulid(char kind, int n) {
  std::string digits = std::to_string(n);
  return "01HR" + std::string(1, kind) + std::string(21 - digits.size(), '0') + digits;
}

// One device's log being written, each entry a tick of its own clock.
class LogText {
 public:
  explicit LogText(std::string device) : clock_{std::move(device), kStart, 0} {}

  void add(std::uint64_t ms, const Entity& entity, const std::string& id, const char* field,
           Json value, bool edit = false) {
    clock_ = tick(clock_, ms);
    Entry entry = new_entry(clock_, entity, id, field, std::move(value));
    if (edit) entry = mark_edit_origin(std::move(entry));
    (void)append_entry_line(text_, entry);
    ++count_;
  }
  void save(const std::filesystem::path& dir) const {
    std::ofstream(dir / (clock_.device + ".jsonl"), std::ios::binary) << text_;
  }
  std::size_t count() const { return count_; }

 private:
  Hlc clock_;
  std::string text_;
  std::size_t count_ = 0;
};

Json author(int n, int i) {
  return {{"family", "Family" + std::to_string((n * 7 + i) % 997)},
          {"given", "Given " + std::to_string(i)}};
}

// The importer adds every work with a dozen fields; the editor, working at the
// same time, rates, reads, files, annotates, trashes and merges some of them.
std::size_t write_library(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "log");
  LogText importer(kImporter);
  LogText editor(kEditor);
  importer.add(kStart, kLogEntity, kImporter, "author", "Ann Importer");
  editor.add(kStart, kLogEntity, kEditor, "author", "Bob Editor");
  for (int c = 0; c < 20; ++c) {
    editor.add(kStart, kCollection, ulid('C', c), "name", "Collection " + std::to_string(c));
    editor.add(kStart, kCollection, ulid('C', c), "kind", "collection");
  }
  for (int n = 0; n < kWorks; ++n) {
    std::uint64_t ms = kStart + n * 100;
    std::string id = ulid('W', n);
    std::string number = std::to_string(n);
    importer.add(ms, kWork, id, "type", n % 5 == 0 ? "preprint" : "article-journal");
    importer.add(ms, kWork, id, "title", "A study of the replay of log number " + number);
    importer.add(ms, kWork, id, "author", Json::array({author(n, 0), author(n, 1), author(n, 2)}));
    importer.add(ms, kWork, id, "issued", {{"date-parts", {{2000 + n % 24, 1 + n % 12}}}});
    importer.add(ms, kWork, id, "container-title", "Journal of Synthetic Results");
    importer.add(ms, kWork, id, "volume", std::to_string(n % 40));
    importer.add(ms, kWork, id, "page",
                 std::to_string(n % 300) + "-" + std::to_string(n % 300 + 9));
    importer.add(ms, kWork, id, "DOI", "10.1000/synthetic." + number);
    importer.add(ms, kWork, id, "URL", "https://journal.example/articles/" + number);
    importer.add(ms, kWork, id, "abstract", std::string(200, 'a' + n % 26));
    importer.add(ms, kWork, id, "language", "en");
    importer.add(ms, kWork, id, "date-added", format_utc_seconds(ms));
    importer.add(
        ms, kWork, id, "keys",
        Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1000/synthetic." + number}},
                     {{"keying", 2}, {"kind", "title-author"}, {"value", number + "|family"}}}));
    std::uint64_t later = ms + 50;
    if (n % 2 == 0) editor.add(later, kWork, id, "rating", n % 6, true);
    if (n % 2 == 1) editor.add(later, kWork, id, "read-state", "read", true);
    if (n % 3 == 0) {
      std::string m = ulid('M', n);
      editor.add(later, kMembership, m, "collection", ulid('C', n % 20));
      editor.add(later, kMembership, m, "work", id);
    }
    if (n % 10 == 0) {
      editor.add(later, kNote, ulid('N', n), "work", id);
      editor.add(later, kNote, ulid('N', n), "text", "A note on work " + number);
    }
    if (n % 20 == 1) editor.add(later, kWork, id, "deleted", true);
    if (n % 20 == 5) {
      std::string pair = ulid('W', n - 1) + ":" + id;
      editor.add(later, kPair, pair, "relation", "same");
      editor.add(later, kPair, pair, "evidence", Json::array({"doi"}));
      editor.add(later, kPair, pair, "keying", 2);
    }
  }
  importer.save(dir / "log");
  editor.save(dir / "log");
  return importer.count() + editor.count();
}

struct Fixture {
  Fixture()
      : dir(std::filesystem::temp_directory_path() /
            ("vesk-replay-bench-" + std::to_string(getpid()))) {
    entries = write_library(dir);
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

// Keeps each benchmark's CPU time per iteration (steadier than wall time on a
// shared machine), to print the ratio of the peers.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace vesk::cite

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::cite::RatioReporter reporter;
  std::printf("library: %d works, %zu entries from two devices\n", vesk::cite::kWorks,
              vesk::cite::fixture().entries);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double parse = reporter.times["BM_ReadAndParseLogs"];
  double load = reporter.times["BM_LoadLibraryState"];
  if (parse > 0 && load > 0) {
    std::printf("load_library_state / read_device_logs: %.2f (replay adds %.0f%% to reading)\n",
                load / parse, 100.0 * (load - parse) / parse);
  }
  benchmark::Shutdown();
  return 0;
}
