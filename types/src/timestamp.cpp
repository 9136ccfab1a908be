// Timestamp text in both directions, with calendar arithmetic of our own so that it needs no
// locale, no stream and no time-zone state, and covers every year the count can reach.

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kestrun/types/header.hpp"

namespace kestrun::types {
namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t nanos_per_milli = 1'000'000;
constexpr std::int64_t seconds_per_day = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date; days past the month's end carry over
// into the next month, as timegm does.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

[[noreturn]] void parse_error(const char* what) {
  throw std::runtime_error(std::string("JSON parsing error for Header: ") + what);
}

constexpr const char* unexpected_after_seconds = "Unexpected character after seconds in timestamp.";
constexpr const char* bad_milliseconds = "Failed to parse milliseconds from timestamp.";
constexpr const char* expected_z = "Expected 'Z' at the end of timestamp to indicate UTC.";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the fields of "%Y-%m-%dT%H:%M:%S" the way the standard library's time reader does:
// each number has one digit up to its maximum width and must lie in its range.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (!at_end() && is_space(peek())) ++pos_;
  }
  bool literal(char c) {
    if (at_end() || peek() != c) return false;
    ++pos_;
    return true;
  }
  bool number(std::size_t max_digits, int min, int max, int& out) {
    int value = 0;
    std::size_t digits = 0;
    while (digits < max_digits && !at_end() && is_digit(peek())) {
      value = value * 10 + (peek() - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0 || value < min || value > max) return false;
    out = value;
    return true;
  }
  std::string_view rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string format_timestamp(TimePoint time) {
  const std::int64_t count = time.time_since_epoch().count();
  const std::int64_t seconds = floor_div(count, nanos_per_second);
  const std::int64_t millis = floor_div(count, nanos_per_milli) - seconds * 1000;
  const std::int64_t days = floor_div(seconds, seconds_per_day);
  const std::int64_t second_of_day = seconds - days * seconds_per_day;
  const CivilDate date = civil_from_days(days);

  char buffer[40];
  const int written = std::snprintf(
      buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
      static_cast<long long>(date.year), date.month, date.day,
      static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
      static_cast<long long>(second_of_day % 60), static_cast<long long>(millis));
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof buffer) {
    throw std::runtime_error("Failed to format timestamp for serialization.");
  }
  return std::string(buffer, static_cast<std::size_t>(written));
}

TimePoint parse_timestamp(std::string_view text) {
  Cursor in(text);
  in.skip_space();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const bool date_time_read = in.number(4, 0, 9999, year) && in.literal('-') &&
                              in.number(2, 1, 12, month) && in.literal('-') &&
                              in.number(2, 1, 31, day) && in.literal('T') &&
                              in.number(2, 0, 23, hour) && in.literal(':') &&
                              in.number(2, 0, 59, minute) && in.literal(':') &&
                              in.number(2, 0, 60, second);
  if (!date_time_read) parse_error(unexpected_after_seconds);
  in.skip_space();
  if (!in.literal('.')) parse_error(unexpected_after_seconds);

  // The digits after the point are a decimal fraction of a second; nanoseconds are kept and
  // any further digits dropped.
  std::int64_t fraction_nanos = 0;
  std::int64_t scale = nanos_per_second;
  std::size_t digits = 0;
  while (!in.at_end() && is_digit(in.peek())) {
    if (scale > 1) {
      scale /= 10;
      fraction_nanos += (in.peek() - '0') * scale;
    }
    in.literal(in.peek());
    ++digits;
  }
  if (digits == 0) parse_error(bad_milliseconds);
  if (in.rest() != "Z") parse_error(expected_z);

  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day));
  std::int64_t seconds = days * seconds_per_day + hour * 3600 + minute * 60 + second;
  if (seconds < 0 && fraction_nanos > 0) {
    // Borrow a second so that the earliest representable times do not overflow on the way.
    seconds += 1;
    fraction_nanos -= nanos_per_second;
  }
  // The earliest accepted time is the first whole millisecond in range, so that every decoded
  // time is written back (rounded down to its millisecond) as a text that decodes again.
  constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min() / nanos_per_milli *
                                    nanos_per_milli;
  std::int64_t count = 0;
  if (__builtin_mul_overflow(seconds, nanos_per_second, &count) ||
      __builtin_add_overflow(count, fraction_nanos, &count) || count < earliest) {
    parse_error("Timestamp out of range.");
  }
  return TimePoint(std::chrono::nanoseconds(count));
}

}  // namespace kestrun::types
