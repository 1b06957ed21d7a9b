/*
 * Converts between days since 1970-01-01 and Gregorian dates, and between milliseconds since the
 * epoch and UTC text of the form YYYY-MM-DDTHH:MM:SS.mmmZ. Formatting caches the date of the last
 * day it saw in each thread and writes digits by hand. Parsing takes only the exact 24-character
 * millisecond form and rejects impossible fields and instants before the epoch.
 */
#include "vesk/base/utc_time.hpp"

#include <cstdio>

namespace vesk {

// Howard Hinnant's civil-date algorithms: exact for every proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting January and February as months of the previous year puts the leap day at the end of
  // the year.
  y -= m <= 2;
  // Rounds eras of 400 years toward minus infinity, so negative years fall in the right era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01; for 1970-01-01, y is 1969, era
  // 4, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Moves January and February back into the calendar year they belong to.
  return {y + (m <= 2), m, d};
}

namespace {

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// `count` decimal digits of `value`, zero-padded, at `at`.
void put_digits(char* at, unsigned value, int count) {
  // Fills from the right, so 7 with count 2 gives "07".
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::string format(std::uint64_t ms, bool with_millis) {
  const std::uint64_t day_ms = 86400000ULL;
  // A library's stamps come in runs of one day.
  thread_local std::uint64_t last_day = ~std::uint64_t{0};
  thread_local CivilDate last_date{};
  if (ms / day_ms != last_day) {
    last_day = ms / day_ms;
    last_date = civil_from_days(static_cast<std::int64_t>(last_day));
  }
  const CivilDate date = last_date;
  std::uint64_t rest = ms % day_ms;
  const auto hour = static_cast<unsigned>(rest / 3600000);
  const auto minute = static_cast<unsigned>(rest / 60000 % 60);
  const auto second = static_cast<unsigned>(rest / 1000 % 60);
  // Written by hand: a library's every stamp goes through here.
  char buffer[40];
  std::size_t n = 0;
  // Years up to 9999 are zero-padded to four digits; later years are written in full by snprintf.
  if (date.year <= 9999) {
    put_digits(buffer, static_cast<unsigned>(date.year), 4);
    n = 4;
  } else {
    n = static_cast<std::size_t>(
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(date.year)));
  }
  char* at = buffer + n;
  at[0] = '-';
  put_digits(at + 1, date.month, 2);
  at[3] = '-';
  put_digits(at + 4, date.day, 2);
  at[6] = 'T';
  put_digits(at + 7, hour, 2);
  at[9] = ':';
  put_digits(at + 10, minute, 2);
  at[12] = ':';
  put_digits(at + 13, second, 2);
  at += 15;
  if (with_millis) {
    at[0] = '.';
    put_digits(at + 1, static_cast<unsigned>(rest % 1000), 3);
    at += 4;
  }
  *at++ = 'Z';
  return std::string(buffer, static_cast<std::size_t>(at - buffer));
}

// Reads count ASCII digits starting at from; the caller must have checked that they lie inside
// text.
bool digits(std::string_view text, std::size_t from, std::size_t count, unsigned& out) {
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

}  // namespace

std::string format_utc_millis(std::uint64_t ms) { return format(ms, true); }
std::string format_utc_seconds(std::uint64_t ms) { return format(ms, false); }

std::optional<std::uint64_t> parse_utc_millis(std::string_view t) {
  // The length and separator checks come first, so every digits call below stays in bounds.
  if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':' || t[19] != '.' || t[23] != 'Z') {
    return std::nullopt;
  }
  unsigned year, month, day, hour, minute, second, milli;
  if (!digits(t, 0, 4, year) || !digits(t, 5, 2, month) || !digits(t, 8, 2, day) ||
      !digits(t, 11, 2, hour) || !digits(t, 14, 2, minute) || !digits(t, 17, 2, second) ||
      !digits(t, 20, 3, milli)) {
    return std::nullopt;
  }
  // Years are not range-checked here: any four digits pass, and years before 1970 are rejected
  // through ms < 0 below.
  if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12 || day < 1) {
    return std::nullopt;
  }
  if (day > days_in_month(year, month)) return std::nullopt;
  std::int64_t days = days_from_civil(year, month, day);
  std::int64_t ms =
      days * 86400000LL + hour * 3600000LL + minute * 60000LL + second * 1000LL + milli;
  // Instants before the epoch have no unsigned value.
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace vesk
