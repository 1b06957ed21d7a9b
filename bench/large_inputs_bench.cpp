// Large inputs, each beside a tenth of itself measured in the same run: a
// library of 100,000 works, a field value of 1 MB (in a log and in a BibTeX
// entry) and a BibTeX file of 50 MB made of real bibliographies. The time per
// work or per byte must not grow with the input: the ratio printed is near 1
// when the work is linear, and near the size ratio (10) when it is quadratic.
// Reading must take memory in proportion too: the peak resident memory that
// one reading adds is measured in a child process that does only that.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cpu_time_reporter.hpp"
#include "synthetic_library.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMB = 1000 * 1000;

// Where the inputs are written; a child measuring memory is given its parent's.
fs::path& scratch() {
  static fs::path dir =
      fs::temp_directory_path() / ("vesk-large-inputs-bench-" + std::to_string(getpid()));
  return dir;
}

// The synthetic library of `works` works, written once.
const fs::path& library_of(int works) {
  static std::map<int, fs::path> made;
  auto [it, fresh] = made.try_emplace(works, scratch() / ("works-" + std::to_string(works)));
  if (fresh) bench::write_synthetic_library(it->second, works);
  return it->second;
}

// Text of about `bytes` bytes: words, with an accent in LaTeX and a brace group
// now and then, as abstracts in .bib files have them.
std::string prose(std::int64_t bytes) {
  static const std::string words = "Replay of the log {\\'e}t{\\'e} {in braces} and text. ";
  std::string text;
  text.reserve(static_cast<std::size_t>(bytes) + words.size());
  while (static_cast<std::int64_t>(text.size()) < bytes) text += words;
  return text;
}

// A library whose one work has an abstract of `bytes` bytes.
const fs::path& library_with_value(std::int64_t bytes) {
  static std::map<std::int64_t, fs::path> made;
  auto [it, fresh] = made.try_emplace(bytes, scratch() / ("value-" + std::to_string(bytes)));
  if (fresh) {
    bench::LogText log(bench::kImporter);
    log.add(bench::kStart, kWork, "W1", "title", "A work with a long abstract");
    log.add(bench::kStart, kWork, "W1", "abstract", prose(bytes));
    fs::create_directories(it->second / "log");
    log.save(it->second / "log");
  }
  return it->second;
}

// A BibTeX entry whose abstract is `bytes` bytes long.
const std::string& long_entry(std::int64_t bytes) {
  static std::map<std::int64_t, std::string> made;
  auto [it, fresh] = made.try_emplace(bytes);
  if (fresh) {
    it->second = "@article{long,\n  title = {A work with a long abstract},\n  abstract = {" +
                 prose(bytes) + "}\n}\n";
  }
  return it->second;
}

// The texlive bibliographies, one after another: about 12.6 MB of them.
const std::string& texlive_bibliographies() {
  static const std::string all = [] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(VESK_BIB_SAMPLES)) {
      if (entry.path().extension() == ".bib") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) {
      std::string one;
      if (!platform::read_file(file, one)) text += one + "\n";
    }
    return text;
  }();
  return all;
}

// `copies` copies of them in one file: four make the 50 MB file. A part of
// them would not do as the smaller peer: the files differ in what their
// entries cost to read, and a part drops the @string macros others use.
const std::string& bibtex_file(std::int64_t copies) {
  static std::map<std::int64_t, std::string> made;
  auto [it, fresh] = made.try_emplace(copies);
  if (fresh) {
    for (std::int64_t i = 0; i < copies; ++i) it->second += texlive_bibliographies();
  }
  return it->second;
}

void load_library(benchmark::State& state) {
  const int works = static_cast<int>(state.range(0));
  Library library{library_of(works), {}, {}};
  for (auto _ : state) {
    auto replayed = load_library_state(library);
    if (!replayed || replayed->works.size() != static_cast<std::size_t>(works)) {
      state.SkipWithError("bad state");
    }
    benchmark::DoNotOptimize(replayed);
  }
  state.SetItemsProcessed(state.iterations() * works);
}

void long_value_in_log(benchmark::State& state) {
  Library library{library_with_value(state.range(0)), {}, {}};
  for (auto _ : state) {
    auto replayed = load_library_state(library);
    auto view = replayed ? work_to_csl(*replayed, "W1") : std::nullopt;
    if (!view || !view->fields.contains("abstract")) state.SkipWithError("no abstract");
    benchmark::DoNotOptimize(view);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void long_value_in_bibtex(benchmark::State& state) {
  const std::string text =
      "@article{long,\n  title = {A work with a long abstract},\n"
      "  abstract = {" +
      prose(state.range(0)) + "}\n}\n";
  for (auto _ : state) {
    auto parse = parse_bibtex(text);
    if (parse.entries.size() != 1 || !parse.entries[0].contains("abstract")) {
      state.SkipWithError("no abstract");
    }
    benchmark::DoNotOptimize(parse);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void bibtex_file_of_size(benchmark::State& state) {
  const std::string& text = bibtex_file(state.range(0));
  std::size_t entries = 0;
  for (auto _ : state) {
    auto parse = parse_bibtex(text);
    entries = parse.entries.size();
    benchmark::DoNotOptimize(parse);
  }
  if (entries == 0) state.SkipWithError("no entries: are the .bib samples there?");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

struct Family {
  const char* name;
  void (*run)(benchmark::State&);
  std::int64_t small, large;
  std::function<void(std::int64_t)> prepare;  // makes the input, before the memory is measured
  std::function<void(std::int64_t)> once;     // one reading, for the memory it takes
  std::int64_t input_bytes(std::int64_t size) const {
    if (std::string_view(name) == "bibtex_file") {
      return static_cast<std::int64_t>(bibtex_file(size).size());
    }
    if (std::string_view(name) == "load_library") {
      std::int64_t total = 0;
      for (const auto& file : fs::directory_iterator(library_of(static_cast<int>(size)) / "log")) {
        total += static_cast<std::int64_t>(file.file_size());
      }
      return total;
    }
    return size;
  }
};

const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"load_library", load_library, 10000, 100000,
       [](std::int64_t works) { library_of(static_cast<int>(works)); },
       [](std::int64_t works) {
         benchmark::DoNotOptimize(
             load_library_state({library_of(static_cast<int>(works)), {}, {}}));
       }},
      {"long_value_in_log", long_value_in_log, kMB / 10, kMB,
       [](std::int64_t bytes) { library_with_value(bytes); },
       [](std::int64_t bytes) {
         auto state = load_library_state({library_with_value(bytes), {}, {}});
         benchmark::DoNotOptimize(work_to_csl(*state, "W1"));
       }},
      {"long_value_in_bibtex", long_value_in_bibtex, kMB / 10, kMB,
       [](std::int64_t bytes) { long_entry(bytes); },
       [](std::int64_t bytes) { benchmark::DoNotOptimize(parse_bibtex(long_entry(bytes))); }},
      {"bibtex_file", bibtex_file_of_size, 1, 4, [](std::int64_t bytes) { bibtex_file(bytes); },
       [](std::int64_t bytes) { benchmark::DoNotOptimize(parse_bibtex(bibtex_file(bytes))); }},
  };
  return all;
}

// A field of /proc/self/status, in kB.
long status_kb(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kb = 0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kb = std::atol(line + length + 1);
    }
  }
  std::fclose(status);
  return kb;
}

// The peak resident memory, in MB, that one reading of `family` at `size`
// adds, measured in a fresh copy of this program: a forked one would inherit
// this process's high-water mark and its heap, grown by every benchmark.
double peak_added_mb(const Family& family, std::int64_t size) {
  const std::string size_text = std::to_string(size);
  const std::string dir = scratch().string();
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  std::string command = "'" + std::string(self) + "' --peak-of " + std::string(family.name) + " " +
                        size_text + " '" + dir + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long added = -1;
  if (std::fscanf(child, "%ld", &added) != 1) added = -1;
  pclose(child);
  return static_cast<double>(added) / 1000.0;
}

// The child's side: prepares the input, then prints the kB that reading it added
// to the resident size at its peak.
int measure_peak(const std::string& name, std::int64_t size) {
  for (const Family& family : families()) {
    if (name != family.name) continue;
    family.prepare(size);
    malloc_trim(0);
    const long before = status_kb("VmRSS");
    if (FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", reset);  // the high-water mark becomes the present size
      std::fclose(reset);
    }
    family.once(size);
    std::printf("%ld\n", status_kb("VmHWM") - before);
    return 0;
  }
  return 1;
}

}  // namespace
}  // namespace vesk::cite

int main(int argc, char** argv) {
  using namespace vesk::cite;
  if (argc == 5 && std::string_view(argv[1]) == "--peak-of") {
    scratch() = argv[4];
    return measure_peak(argv[2], std::atoll(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  for (const Family& family : families()) {
    benchmark::RegisterBenchmark(family.name, family.run)
        ->Arg(family.small)
        ->Arg(family.large)
        ->Unit(benchmark::kMillisecond);
  }
  vesk::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-21s %15s %19s %7s %21s %13s\n", "input", "sizes", "input MB", "growth",
              "peak MB added", "(x input)");
  for (const Family& family : families()) {
    auto time_of = [&](std::int64_t size) {
      auto it = reporter.times.find(std::string(family.name) + "/" + std::to_string(size));
      return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double small = time_of(family.small), large = time_of(family.large);
    if (small <= 0 || large <= 0) continue;  // filtered out
    const double growth =
        (large / static_cast<double>(family.large)) / (small / static_cast<double>(family.small));
    const double small_mb = static_cast<double>(family.input_bytes(family.small)) / 1e6;
    const double large_mb = static_cast<double>(family.input_bytes(family.large)) / 1e6;
    const double small_peak = peak_added_mb(family, family.small);
    const double large_peak = peak_added_mb(family, family.large);
    std::printf("%-21s %7lld %7lld %9.1f %9.1f %6.2fx %10.1f %10.1f %6.1f %6.1f\n", family.name,
                static_cast<long long>(family.small), static_cast<long long>(family.large),
                small_mb, large_mb, growth, small_peak, large_peak, small_peak / small_mb,
                large_peak / large_mb);
  }
  std::printf(
      "growth: CPU time per work, byte or copy at the large size over the small one (1 is\n"
      "linear, the size ratio quadratic); peak MB added: resident memory that one reading adds\n"
      "at its peak, measured in a fresh process.\n");
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  benchmark::Shutdown();
  return 0;
}
