// Reading a library's logs whole, in pieces of several sizes taken in turns in
// the same run, so that a loaded machine slows each alike: the sizing the open
// uses, one piece a log (what one thread a log reads), and the sizes given.
// Generated libraries of 10,000 and 50,000 works from two computers; each
// size's median and 95th percentile of wall time, the replay settled.
//
// Usage: log_pieces_bench [rounds [piece bytes...]]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "synthetic_library.hpp"
#include "vesk/cite/store/log_pieces.hpp"
#include "vesk/cite/store/replay.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string size_name(std::size_t bytes) {
  if (bytes == 0) return "the open's sizing";
  if (bytes == SIZE_MAX) return "one piece a log";
  return std::to_string(bytes >> 10) + " KiB pieces";
}

void run(int works, int rounds, const std::vector<std::size_t>& sizes) {
  const fs::path dir =
      fs::temp_directory_path() / ("vesk-log-pieces-bench-" + std::to_string(getpid()));
  vesk::cite::bench::write_synthetic_library(dir, works);
  std::uint64_t total = 0;
  for (const auto& file : fs::directory_iterator(dir / "log")) total += fs::file_size(file.path());
  std::vector<std::vector<double>> ms(sizes.size());
  // The first round warms the page cache and the allocator, and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const std::size_t which = (k + round) % sizes.size();
      const auto start = Clock::now();
      vesk::cite::Replay replay;
      auto read = vesk::cite::read_logs_whole(dir / "log", vesk::cite::LogAccess::Listed, replay,
                                              nullptr, sizes[which]);
      if (!read) {
        std::fprintf(stderr, "%s\n", read.error().text.c_str());
        std::exit(1);
      }
      replay.settle_reading();
      const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (round > 0) ms[which].push_back(took);
    }
  }
  fs::remove_all(dir);
  std::printf("\n%d works, logs %.1f MB, %d rounds\n", works, total / 1e6, rounds);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    std::vector<double>& times = ms[k];
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    std::printf("%-20s median %7.1f ms   p95 %7.1f ms\n", size_name(sizes[k]).c_str(), times[n / 2],
                times[std::min(n - 1, (n * 95 + 99) / 100 - 1)]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::size_t> sizes = {0, SIZE_MAX};
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  for (int works : {10000, 50000}) run(works, works > 10000 ? rounds / 2 + 1 : rounds, sizes);
  return 0;
}
