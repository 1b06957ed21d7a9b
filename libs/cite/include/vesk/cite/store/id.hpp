#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/utc_time.hpp"

// Ids and clock stamps: ULIDs for libraries and the things they hold, device
// ids for log files, and the hybrid logical clock that orders every entry.
namespace vesk::cite {

// A clock stamp. Stamps order by ms, then count, then device by bytes; replay
// follows that order, so it must never change.
struct Hlc {
  std::string device;
  std::uint64_t ms = 0;
  std::uint16_t count = 0;

  friend std::strong_ordering operator<=>(const Hlc& a, const Hlc& b) {
    if (auto c = a.ms <=> b.ms; c != 0) return c;
    if (auto c = a.count <=> b.count; c != 0) return c;
    return a.device.compare(b.device) <=> 0;
  }
  friend bool operator==(const Hlc&, const Hlc&) = default;
};

// A new ULID for the time `ms`. Fails (Message) when ms does not fit in 48 bits
// or the system has no secure randomness.
Result<std::string> mint_ulid(std::uint64_t ms);
// Exactly 26 bytes of the Crockford alphabet; the time part is not checked.
bool is_ulid(std::string_view text);

// Twelve lower-case hex digits from six random bytes.
Result<std::string> mint_device_id();
bool is_device_id(std::string_view text);

// The 42-character text form: 24 characters of UTC time, "-", four lower-case
// hex digits of count, "-", the device id.
std::string print_hlc(const Hlc& stamp);
// The stamp that print_hlc wrote, else Message "not a clock stamp: <text>".
Result<Hlc> parse_hlc(std::string_view text);

// The clock moved on past `entry` and `now`.
Hlc receive(const Hlc& clock, const Hlc& entry, std::uint64_t now);
// The next stamp after `clock` at `now`; later than `clock` except at MAX_CLOCK_MS.
Hlc tick(const Hlc& clock, std::uint64_t now);

}  // namespace vesk::cite
