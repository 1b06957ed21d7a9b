#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTC times in the proleptic Gregorian calendar, the one converter that stamps,
// "date-added" and the date labels share.
namespace vesk {

// 253402300799999, the millisecond 9999-12-31T23:59:59.999Z.
inline constexpr std::uint64_t MAX_CLOCK_MS = 253402300799999ULL;

// Days since 1970-01-01 of a civil date (month 1-12, day 1-31; not validated).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(std::int64_t days);

// "YYYY-MM-DDTHH:MM:SS.mmmZ", 24 characters. `ms` must be at most MAX_CLOCK_MS.
std::string format_utc_millis(std::uint64_t ms);
// "YYYY-MM-DDTHH:MM:SSZ", the milliseconds cut off.
std::string format_utc_seconds(std::uint64_t ms);

// The milliseconds of a time written as format_utc_millis writes it; nothing for
// any other text, a date that does not exist, a leap second or a time before 1970.
std::optional<std::uint64_t> parse_utc_millis(std::string_view text);

}  // namespace vesk
