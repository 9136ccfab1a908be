#pragma once
// Realistic, deterministic messages for the codec benchmarks.

#include <kestrun/types.hpp>

namespace kestrun::bench {

// A state report with 50 node states, 50 edge states, 20 action states, errors and loads.
types::State sample_state();

// An order with 100 nodes and 99 edges, each with actions, node positions and trajectories.
types::Order sample_order();

}  // namespace kestrun::bench
