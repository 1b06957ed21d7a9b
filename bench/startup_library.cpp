// Writes a library of synthetic works for the window's benchmarks:
//   startup_library PATH WORKS [DUPLICATES]
// DUPLICATES more works copy the first ones' title, authors and DOI, so that
// the Duplicates view has that many pairs to show.
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "synthetic_library.hpp"
#include "vesk/cite/store/library.hpp"

namespace {

void write_copies(const std::filesystem::path& dir, int copies) {
  using namespace vesk::cite::bench;
  LogText copier("cccccccccccc");
  copier.add(kStart, vesk::cite::kLogEntity, "cccccccccccc", "author", "Cy Copier");
  for (int n = 0; n < copies; ++n) {
    std::uint64_t ms = kStart + n * 100 + 70;
    std::string id = ulid('D', n);
    std::string number = std::to_string(n);
    copier.add(ms, vesk::cite::kWork, id, "type", "article-journal");
    copier.add(ms, vesk::cite::kWork, id, "title", "A study of the replay of log number " + number);
    copier.add(ms, vesk::cite::kWork, id, "author",
               vesk::Json::array({author(n, 0), author(n, 1), author(n, 2)}));
    copier.add(ms, vesk::cite::kWork, id, "issued", {{"date-parts", {{2000 + n % 24, 1 + n % 12}}}});
    copier.add(ms, vesk::cite::kWork, id, "DOI", "10.1000/synthetic." + number);
    copier.add(ms, vesk::cite::kWork, id, "date-added", vesk::format_utc_seconds(ms));
    copier.add(ms, vesk::cite::kWork, id, "keys",
               vesk::Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1000/synthetic." + number}},
                                  {{"keying", 2}, {"kind", "title-author"}, {"value", number + "|family"}}}));
  }
  copier.save(dir / "log");
}

}  // namespace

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
  if (copies > 0) write_copies(argv[1], std::min(copies, works));
  return 0;
}
