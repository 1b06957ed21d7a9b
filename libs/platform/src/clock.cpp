/*
 * Gives the wall-clock time in milliseconds since the Unix epoch, unless a ScopedClock has fixed
 * it. ScopedClocks nest, because each one restores the flag and value it found when it was made.
 */
#include "vesk/platform/clock.hpp"

#include <atomic>
#include <chrono>

namespace vesk::platform {
namespace {

// The time a test set, when `set` is true.
std::atomic<bool> set{false};
std::atomic<std::int64_t> set_ms{0};

std::int64_t system_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

std::uint64_t unix_time_ms() {
  const std::int64_t ms = set.load(std::memory_order_acquire) ? set_ms.load() : system_ms();
  // A time before the epoch is reported as 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ScopedClock::ScopedClock(std::int64_t ms) : had_previous_(set.load()), previous_(set_ms.load()) {
  set_ms.store(ms);
  set.store(true, std::memory_order_release);
}

ScopedClock::~ScopedClock() {
  set_ms.store(previous_);
  set.store(had_previous_, std::memory_order_release);
}

}  // namespace vesk::platform
