/*
 * Checks prefer_huge_heap on Linux by reading the kernel's per-process mapping listing. After a 64
 * MiB request, some [heap] mapping must carry the hg flag, and blocks allocated afterwards must
 * read back what was written. The huge-page test skips under address or thread sanitizers, and
 * where transparent huge pages are set to never or cannot be read.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vesk/platform/memory.hpp"

namespace vesk::platform {
namespace {

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

std::string read_text(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The VmFlags line of each heap mapping, from the kernel's own listing.
std::vector<std::string> heap_flags() {
  std::ifstream in("/proc/self/smaps");
  std::vector<std::string> flags;
  bool heap = false;
  for (std::string line; std::getline(in, line);) {
    // A mapping's first line is "start-end perms offset device inode [name]".
    const auto dash = line.find('-');
    // A header starts with a hex address whose dash comes before the first space, which no "Key:
    // value" line of the listing has.
    const bool header = dash != std::string::npos && dash < line.find(' ') &&
                        std::isxdigit(static_cast<unsigned char>(line[0])) != 0;
    if (header) {
      heap = line.ends_with("[heap]");
    } else if (heap && line.starts_with("VmFlags:")) {
      flags.push_back(line);
    }
  }
  return flags;
}

TEST(MemoryTest, TheGrownHeapIsAdvisedForHugePagesAndStaysUsable) {
  if (sanitized()) GTEST_SKIP() << "a sanitizer's allocator keeps its own memory";
  const std::string mode = read_text("/sys/kernel/mm/transparent_hugepage/enabled");
  if (mode.find("[never]") != std::string::npos || mode.empty()) {
    GTEST_SKIP() << "this system offers no huge pages";
  }
  prefer_huge_heap(std::size_t{64} << 20);
  bool advised = false;
  for (const std::string& line : heap_flags())
    advised = advised || line.find(" hg") != std::string::npos;
  EXPECT_TRUE(advised) << "no heap mapping carries the huge-page advice";

  // Blocks taken afterwards, small and large, are ordinary memory.
  std::vector<std::string> blocks;
  // Sizes run from 100 to 999 bytes, plus one 8 MiB block, to cover both small and large
  // allocations.
  for (int i = 0; i < 20000; ++i) blocks.emplace_back(static_cast<std::size_t>(100 + i % 900), 'x');
  blocks.emplace_back(std::size_t{8} << 20, 'z');
  for (const std::string& block : blocks)
    ASSERT_EQ(block.find_first_not_of(block[0]), std::string::npos);
}

TEST(MemoryTest, TooSmallARequestChangesNothing) {
  // Only that allocation still works afterwards is checked; the heap flags are not inspected here.
  prefer_huge_heap(4096);
  std::vector<char> block(1 << 20, 'y');
  EXPECT_EQ(block.back(), 'y');
}

}  // namespace
}  // namespace vesk::platform
