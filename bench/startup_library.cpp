// Writes a library of synthetic works for the window's benchmarks:
//   startup_library PATH WORKS [DUPLICATES]
// DUPLICATES more works copy the first ones' title, authors and DOI, so that
// the Duplicates view has that many pairs to show.
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "synthetic_library.hpp"
#include "vesk/cite/store/library.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: startup_library PATH WORKS [DUPLICATES]\n";
    return 2;
  }
  auto library = vesk::cite::create_library(argv[1]);
  if (!library) {
    std::cerr << library.error().text << "\n";
    return 1;
  }
  const int works = std::atoi(argv[2]);
  if (works > 0) vesk::cite::bench::write_synthetic_library(argv[1], works);
  const int copies = argc == 4 ? std::atoi(argv[3]) : 0;
  if (copies > 0) vesk::cite::bench::write_synthetic_copies(argv[1], std::min(copies, works));
  return 0;
}
