// Reading the TUGboat bibliography (about 4,800 entries) into CSL items, beside
// pybtex reading the same file in the same run: the ratio of the two speeds is
// what this benchmark reports, as an absolute speed says little on a shared
// machine. The whole `vesk-core parse-bibtex` command on the file, reading,
// converting and printing, is measured beside the same peer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "command_timer.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/platform/files.hpp"

namespace {

const std::string kTugboat =
    VESK_BIB_SAMPLES "/usr/share/texlive/texmf-dist/bibtex/bib/beebe/tugboat.bib";

// The peer reads the file five times and prints its best time and its entry count.
constexpr const char* kPeer = R"(/usr/bin/python3 -c '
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
' )";

std::string text;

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

  std::string command = std::string(kPeer) + "'" + kTugboat + "' 2>/dev/null";
  FILE* peer = popen(command.c_str(), "r");
  double seconds = 0;
  long entries = 0;
  if (peer == nullptr || std::fscanf(peer, "%lf %ld", &seconds, &entries) != 2 || seconds <= 0) {
    std::cerr << "the peer (python3-pybtex) did not run\n";
    if (peer != nullptr) pclose(peer);
    return 1;
  }
  pclose(peer);
  constexpr double kMiB = 1024.0 * 1024.0;
  double ours = reporter.bytes_per_second / kMiB;
  double theirs = static_cast<double>(text.size()) / seconds / kMiB;
  std::printf("parse_bibtex %.1f MiB/s, pybtex %.2f MiB/s (%ld entries): %.0f times as fast\n",
              ours, theirs, entries, ours / theirs);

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
  return 0;
}
