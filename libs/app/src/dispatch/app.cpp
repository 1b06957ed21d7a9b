/*
 * Gives the app's time in Unix milliseconds, or the fixed time once fix_clock has set one.
 */
#include "vesk/app/dispatch/app.hpp"

#include "vesk/platform/clock.hpp"

namespace vesk::app {

std::uint64_t App::now() const {
  if (fixed_.load(std::memory_order_acquire)) return fixed_ms_.load(std::memory_order_relaxed);
  return platform::unix_time_ms();
}

void App::fix_clock(std::uint64_t ms) {
  fixed_ms_.store(ms, std::memory_order_relaxed);
  fixed_.store(true, std::memory_order_release);
}

}  // namespace vesk::app
