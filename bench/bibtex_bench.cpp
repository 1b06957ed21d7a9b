// Reading the TUGboat bibliography (about 4,800 entries) into CSL items, beside
// pybtex and bibtexparser reading the same file in the same run: the ratio of the two speeds is
// what this benchmark reports, as an absolute speed says little on a shared
// machine. The whole `vesk-core parse-bibtex` command on the file, reading,
// converting and printing, is measured beside the same peer. Last, the whole
// `vesk-core add-works` of 10,000 works of the same bibliographies into a new
// library, against its goal of 2 s.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "command_timer.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/platform/files.hpp"

namespace {

const std::string kTugboat =
    VESK_BIB_SAMPLES "/usr/share/texlive/texmf-dist/bibtex/bib/beebe/tugboat.bib";

// The peers read the file and print their time and entry count: pybtex its best
// of five, bibtexparser (half a minute a reading) once.
struct Peer {
  const char* name;
  const char* script;
};
const Peer kPeers[] = {
    {"pybtex", R"(/usr/bin/python3 -c '
import sys, time
import pybtex.errors
from pybtex.database import parse_string
pybtex.errors.set_strict_mode(False)
text = open(sys.argv[1], encoding="utf-8").read()
best = None
for _ in range(5):
    start = time.perf_counter()
    entries = len(parse_string(text, "bibtex").entries)
    best = min(best or 1e9, time.perf_counter() - start)
print(best, entries)
' )"},
    {"bibtexparser", R"(/usr/bin/python3 -c '
import sys, time
import bibtexparser
from bibtexparser.bparser import BibTexParser
text = open(sys.argv[1], encoding="utf-8").read()
start = time.perf_counter()
parser = BibTexParser(common_strings=True, ignore_nonstandard_types=False)
entries = len(bibtexparser.loads(text, parser=parser).entries)
print(time.perf_counter() - start, entries)
' )"},
};

// The best seconds of `peer` reading `path`, and the entries it found.
bool run_peer(const Peer& peer, const std::string& path, double& seconds, long& entries) {
  std::string command = std::string(peer.script) + "'" + path + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return false;
  const bool read = std::fscanf(out, "%lf %ld", &seconds, &entries) == 2 && seconds > 0;
  pclose(out);
  return read;
}

std::string text;

// The .bib files of the samples, whole, in path order, until they hold `works`
// entries; the number they hold.
std::size_t bibliographies(std::size_t works, std::string& out) {
  std::vector<std::filesystem::path> paths;
  for (const auto& file :
       std::filesystem::recursive_directory_iterator(VESK_BIB_SAMPLES "/usr/share")) {
    if (file.is_regular_file() && file.path().extension() == ".bib") paths.push_back(file.path());
  }
  std::sort(paths.begin(), paths.end());
  std::size_t held = 0;
  for (const auto& path : paths) {
    if (held >= works) break;
    std::string bib;
    if (vesk::platform::read_file(path, bib)) continue;
    held += vesk::cite::parse_bibtex(bib).entries.size();
    out += bib;
    out += '\n';
  }
  return held;
}

void read_tugboat(benchmark::State& state) {
  std::size_t entries = 0;
  for (auto _ : state) {
    auto parse = vesk::cite::parse_bibtex(text);
    entries = parse.entries.size();
    benchmark::DoNotOptimize(parse);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["entries"] = static_cast<double>(entries);
}

class RateReporter : public benchmark::ConsoleReporter {
 public:
  double bytes_per_second = 0;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) bytes_per_second = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (auto failure = vesk::platform::read_file(kTugboat, text)) {
    std::cerr << kTugboat << ": " << *failure << '\n';
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("parse_bibtex/tugboat.bib", read_tugboat)
      ->Unit(benchmark::kMillisecond);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  constexpr double kMiB = 1024.0 * 1024.0;
  const double ours = reporter.bytes_per_second / kMiB;
  double seconds = 0;  // pybtex's, for the whole command below
  for (const Peer& peer : kPeers) {
    double best = 0;
    long entries = 0;
    if (!run_peer(peer, kTugboat, best, entries)) {
      std::cerr << "the peer (python3-" << peer.name << ") did not run\n";
      return 1;
    }
    if (seconds == 0) seconds = best;
    const double theirs = static_cast<double>(text.size()) / best / kMiB;
    std::printf("parse_bibtex %.1f MiB/s, %s %.2f MiB/s (%ld entries): %.0f times as fast\n", ours,
                peer.name, theirs, entries, ours / theirs);
  }

  auto whole = vesk::bench::time_side_by_side({{VESK_CORE, "parse-bibtex", kTugboat}}, 5);
  if (!whole) {
    std::cerr << "vesk-core parse-bibtex did not run\n";
    return 1;
  }
  const double cpu = (*whole)[0].cpu_seconds;
  std::printf(
      "vesk-core parse-bibtex tugboat.bib, the whole command: %.2f s CPU (%.2f s wall), "
      "%.0f times as fast as pybtex's parse alone\n",
      cpu, (*whole)[0].wall_seconds, seconds / cpu);

  // Each run imports into a library of its own, made beforehand.
  namespace fs = std::filesystem;
  const fs::path scratch =
      fs::temp_directory_path() / ("vesk-bibtex-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::string bib;
  const std::size_t works = bibliographies(10000, bib);
  const fs::path bib_path = scratch / "works.bib";
  if (vesk::platform::replace_file(bib_path, bib)) {
    std::cerr << bib_path << " could not be written\n";
    return 1;
  }
  std::vector<vesk::bench::CommandTime> imports;
  for (int run = 0; run < 5; ++run) {
    const fs::path library = scratch / ("library-" + std::to_string(run));
    if (!vesk::bench::time_command({VESK_CORE, "create-library", library.string()})) return 1;
    auto time =
        vesk::bench::time_command({VESK_CORE, "add-works", library.string(), bib_path.string()});
    if (!time) {
      std::cerr << "vesk-core add-works did not run\n";
      return 1;
    }
    imports.push_back(*time);
  }
  fs::remove_all(scratch);
  std::sort(imports.begin(), imports.end(),
            [](const auto& a, const auto& b) { return a.wall_seconds < b.wall_seconds; });
  const auto& median = imports[imports.size() / 2];
  std::printf(
      "vesk-core add-works of %zu works (%.1f MB) into a new library: %.2f s wall "
      "(%.2f s CPU), the goal 2 s\n",
      works, static_cast<double>(bib.size()) / 1e6, median.wall_seconds, median.cpu_seconds);
  return 0;
}
