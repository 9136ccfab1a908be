#pragma once
// The header's nanosecond time point as Python sees it: a float count of seconds.

#include <kestrun/types/header.hpp>

namespace kestrun_py {

// As datetime.fromtimestamp reads a float: whole seconds exactly, the fraction rounded half to
// even to the microsecond. Throws std::domain_error for NaN and std::overflow_error for a time
// that the header's JSON text cannot carry there and back (an infinity, a time beyond the
// nanosecond range or before the earliest time the codec reads).
kestrun::types::TimePoint time_point_from_seconds(double seconds);

// The float nearest to `time` whose conversion back by time_point_from_seconds lies in the same
// millisecond (as headers compare, and as the JSON text shows it), so that reading the property
// and writing it back never moves a time to another millisecond.
double seconds_since_epoch(kestrun::types::TimePoint time);

}  // namespace kestrun_py
