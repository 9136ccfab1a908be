#pragma once
// Structural checks of an order before the vehicle takes it.

#include <optional>
#include <string>

#include "kestrun/types/order.hpp"

namespace kestrun::client::adapter::detail {

// The first structural fault of `order`, or nothing. An order must hold at least one node, one
// edge fewer than nodes, each edge joining its two neighbouring nodes, sequence ids rising
// along node, edge, node, ..., a released first node, a released part that comes before the
// horizon (an edge released exactly when the node it leads to is), and action ids that are
// neither empty nor repeated.
std::optional<std::string> structural_fault(const types::Order& order);

}  // namespace kestrun::client::adapter::detail
