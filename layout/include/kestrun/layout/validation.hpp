#pragma once
// Semantic checks of a LIF document that reading cannot see: unique ids, resolvable
// references, non-empty lists, ranges of angles, heights, knots and weights, and NURBS
// trajectories consistent with their degree.

#include <vector>

#include "kestrun/layout/export.hpp"
#include "kestrun/layout/load_error.hpp"
#include "kestrun/layout/records.hpp"

namespace kestrun::layout {

// Returns every finding in a fixed order (document order; every first-pass finding of every
// layout before the end-node and interaction-node references); empty when the document is
// sound. Never throws for a data problem.
KESTRUN_LAYOUT_API std::vector<LayoutLoadError> validate_layout(const LIF& lif);

}  // namespace kestrun::layout
