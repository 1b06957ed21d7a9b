// Writes a library of synthetic works for the start-up benchmark:
//   startup_library PATH WORKS
#include <cstdlib>
#include <iostream>

#include "synthetic_library.hpp"
#include "vesk/cite/store/library.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: startup_library PATH WORKS\n";
    return 2;
  }
  auto library = vesk::cite::create_library(argv[1]);
  if (!library) {
    std::cerr << library.error().text << "\n";
    return 1;
  }
  const int works = std::atoi(argv[2]);
  if (works > 0) vesk::cite::bench::write_synthetic_library(argv[1], works);
  return 0;
}
