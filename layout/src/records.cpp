#include "kestrun/layout/records.hpp"

namespace kestrun::layout {

// Out of line so that the library exports it: knots, then control points, then degree.
bool Trajectory::operator==(const Trajectory& other) const = default;

}  // namespace kestrun::layout
