/*
 * Mints ULIDs and device ids from secure random bytes and checks their shape. It also prints,
 * parses and advances hybrid logical clock stamps. A stamp is printed as a UTC millisecond time, a
 * four-digit hex count and the device id, and parse_hlc reads back that 42-character form. receive
 * merges a seen stamp into a clock, and tick advances a clock for a new local event; both cap
 * times at MAX_CLOCK_MS.
 */
#include "vesk/cite/store/id.hpp"

#include <algorithm>
#include <array>

#include "vesk/base/hex.hpp"
#include "vesk/platform/random.hpp"

namespace vesk::cite {
namespace {

constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kHex = "0123456789abcdef";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

Result<std::string> mint_ulid(std::uint64_t ms) {
  if (ms >= (1ULL << 48)) return CiteError::message("a time past the 48 bits a ULID has");
  std::string id(26, '0');
  // The 48-bit time fills characters 9 down to 0, five bits each with the low bits last, so ids
  // sort by time.
  for (int i = 9; i >= 0; --i) {
    id[i] = kCrockford[ms & 31];
    ms >>= 5;
  }
  std::array<std::uint8_t, 16> random;
  if (auto error = platform::fill_secure_random(random.data(), random.size())) {
    return CiteError::message("no secure randomness here, so no id can be minted: " + *error);
  }
  // Only the low five bits of each random byte are used, one character per byte.
  for (std::size_t i = 0; i < random.size(); ++i) id[10 + i] = kCrockford[random[i] & 31];
  return id;
}

bool is_ulid(std::string_view text) {
  return text.size() == 26 && std::all_of(text.begin(), text.end(), [](char c) {
           return kCrockford.find(c) != std::string_view::npos;
         });
}

Result<std::string> mint_device_id() {
  std::array<std::uint8_t, 6> random;
  if (auto error = platform::fill_secure_random(random.data(), random.size())) {
    return CiteError::message("no secure randomness here, so no device id: " + *error);
  }
  return to_lower_hex(random);
}

bool is_device_id(std::string_view text) {
  return text.size() == 12 && std::all_of(text.begin(), text.end(), is_lower_hex);
}

std::string print_hlc(const Hlc& stamp) {
  std::string out = format_utc_millis(std::min(stamp.ms, MAX_CLOCK_MS));
  out += '-';
  // The count prints as four lowercase hex digits, most significant first: count 255 gives 00ff.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(stamp.count >> shift) & 15];
  out += '-';
  out += stamp.device;
  return out;
}

Result<Hlc> parse_hlc(std::string_view text) {
  auto refuse = [&] { return CiteError::message("not a clock stamp: " + std::string(text)); };
  // Byte 25 must be a dash, which also means it begins a character.
  if (text.size() != 42 || text[24] != '-' || text[29] != '-') return refuse();
  std::string_view count = text.substr(25, 4);
  if (!std::all_of(count.begin(), count.end(), is_lower_hex)) return refuse();
  std::string_view device = text.substr(30);
  if (!is_device_id(device)) return refuse();
  auto ms = parse_utc_millis(text.substr(0, 24));
  if (!ms) return refuse();
  std::uint16_t n = 0;
  // The count was checked as lowercase hex, so find gives each digit's value.
  for (char c : count) n = static_cast<std::uint16_t>(n * 16 + kHex.find(c));
  return Hlc{std::string(device), *ms, n};
}

// A clock already at the end of time must not fall back to count 0 because
// now lies past it; clamping now first keeps every new stamp later.
Hlc receive(const Hlc& clock, const Hlc& entry, std::uint64_t now) {
  now = std::min(now, MAX_CLOCK_MS);
  const std::uint64_t l = clock.ms, e = entry.ms;
  // The largest of the three times picks which count goes on: clock 100 count 3, entry 100 count 5
  // and now 90 give 100 count 6. If now alone is largest, the count restarts at 0.
  std::uint64_t top = std::max({l, e, now});
  std::uint32_t base;  // the count to be increased
  if (top == l && top == e) {
    base = std::max(clock.count, entry.count);
  } else if (top == l) {
    base = clock.count;
  } else if (top == e) {
    base = entry.count;
  } else {
    return Hlc{clock.device, std::min(top, MAX_CLOCK_MS), 0};
  }
  top = std::min(top, MAX_CLOCK_MS);
  // A full count moves to the next millisecond, except at MAX_CLOCK_MS, where the stamp stays at
  // its last value.
  if (base == 0xFFFF) {
    if (top == MAX_CLOCK_MS) return Hlc{clock.device, MAX_CLOCK_MS, 0xFFFF};
    return Hlc{clock.device, top + 1, 0};
  }
  return Hlc{clock.device, top, static_cast<std::uint16_t>(base + 1)};
}

Hlc tick(const Hlc& clock, std::uint64_t now) {
  now = std::min(now, MAX_CLOCK_MS);
  if (now > clock.ms) return Hlc{clock.device, std::min(now, MAX_CLOCK_MS), 0};
  std::uint64_t t = std::min(clock.ms, MAX_CLOCK_MS);
  if (clock.count == 0xFFFF) {
    if (t == MAX_CLOCK_MS) return Hlc{clock.device, MAX_CLOCK_MS, 0xFFFF};
    return Hlc{clock.device, t + 1, 0};
  }
  return Hlc{clock.device, t, static_cast<std::uint16_t>(clock.count + 1)};
}

}  // namespace vesk::cite
