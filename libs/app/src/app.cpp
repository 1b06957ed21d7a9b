/*
 * Gives the App's time in milliseconds since the epoch: the system clock's, unless fix_clock has
 * pinned it.
 */
#include "vesk/app/app.hpp"

#include <chrono>

namespace vesk::app {

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t App::now() const {
  if (fixed_.load(std::memory_order_acquire)) return fixed_ms_.load(std::memory_order_relaxed);
  return now_ms();
}

void App::fix_clock(std::uint64_t ms) {
  fixed_ms_.store(ms, std::memory_order_relaxed);
  // The flag is stored last with release, so a now() that sees it set also reads the pinned value.
  fixed_.store(true, std::memory_order_release);
}

}  // namespace vesk::app
