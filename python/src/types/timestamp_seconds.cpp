#include "timestamp_seconds.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace kestrun_py {

namespace {
constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t nanos_per_micro = 1'000;
}  // namespace

double seconds_since_epoch(kestrun::types::TimePoint time) {
  const std::int64_t count = time.time_since_epoch().count();
  // Both parts carry the count's sign (division toward zero), so a time before the epoch comes out
  // as the double nearest to it, just as a time after it does.
  const std::int64_t seconds = count / nanos_per_second;
  const std::int64_t nanos = count % nanos_per_second;
  return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
}

kestrun::types::TimePoint time_point_from_seconds(double seconds) {
  if (std::isnan(seconds)) throw std::domain_error("Invalid value NaN (not a number)");
  if (std::isinf(seconds)) throw std::overflow_error("timestamp out of range");
  double whole = 0.0;
  double micros = std::nearbyint(std::modf(seconds, &whole) * 1e6);  // half to even
  if (micros >= 1e6) {
    micros -= 1e6;
    whole += 1.0;
  } else if (micros < 0.0) {
    micros += 1e6;
    whole -= 1.0;
  }
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // |whole| below 2^62 converts exactly; the product then needs an overflow check only.
  if (std::fabs(whole) >= 0x1p62) throw std::overflow_error("timestamp out of range");
  const __int128 count = static_cast<__int128>(static_cast<std::int64_t>(whole)) * nanos_per_second +
                         static_cast<std::int64_t>(micros) * nanos_per_micro;
  if (count > max || count < min) throw std::overflow_error("timestamp out of range");
  return kestrun::types::TimePoint(std::chrono::nanoseconds(static_cast<std::int64_t>(count)));
}

}  // namespace kestrun_py
