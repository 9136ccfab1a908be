#pragma once
// The header's nanosecond time point as Python sees it: a float count of seconds.

#include <kestrun/types/header.hpp>

namespace kestrun_py {

// Whole seconds plus the nanoseconds below them, divided by 10^9.
double seconds_since_epoch(kestrun::types::TimePoint time);

// As datetime.fromtimestamp reads a float: whole seconds exactly, the fraction rounded half to
// even to the microsecond, so a value read from the getter comes back to the same millisecond.
// Throws std::domain_error for NaN and std::overflow_error for an infinity or a time beyond the
// nanosecond range.
kestrun::types::TimePoint time_point_from_seconds(double seconds);

}  // namespace kestrun_py
