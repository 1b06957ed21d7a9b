#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "vesk/platform/memory.hpp"

namespace vesk::platform {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below the allocator's mmap threshold, so each comes from the heap.
constexpr std::size_t kNudge = std::size_t{96} << 10;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

}  // namespace

void prefer_huge_heap(std::size_t bytes) {
  // A sanitizer's allocator does not take its memory from the heap.
  if (kOwnAllocator || bytes < 2 * kHugePage) return;
  // The next growth of the heap reserves `bytes` beyond what it needs, and
  // nothing is trimmed back below that, so the range advised stays the heap.
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
  auto* before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return;
  // Taking from the heap until it grows: the first blocks may fit in what the
  // heap already has.
  void* held[8] = {};
  std::size_t taken = 0;
  while (taken < 8 && static_cast<char*>(sbrk(0)) == before) held[taken++] = malloc(kNudge);
  auto* end = static_cast<char*>(sbrk(0));
  const auto low = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
  const auto high = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
  // Only advice: where the system has no huge pages, the heap is as before.
  if (high > low) madvise(reinterpret_cast<void*>(low), high - low, MADV_HUGEPAGE);
  for (std::size_t i = 0; i < taken; ++i) free(held[i]);
}

}  // namespace vesk::platform
