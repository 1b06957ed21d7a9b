#pragma once

#include <cstdint>

// The system's wall clock, the one the program stamps and names things by.
namespace vesk::platform {

// Milliseconds since 1970-01-01 UTC by the system clock; 0 when the clock is set
// before 1970.
std::uint64_t unix_time_ms();

// Makes unix_time_ms read `ms` (milliseconds since 1970, negative before it) for
// its lifetime, as a clock set to that time would. For tests; the caller makes
// no other thread read the clock while it swaps.
class ScopedClock {
 public:
  explicit ScopedClock(std::int64_t ms);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  bool had_previous_;
  std::int64_t previous_;
};

}  // namespace vesk::platform
