// Structural checks of an order.

#include "order_validation.hpp"

#include <string_view>
#include <unordered_set>

namespace kestrun::client::adapter::detail {
namespace {

// Reserves room for the text and both quotes, so the appends need no second allocation.
std::string in_quotes(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  quoted.append(text);
  quoted.push_back('\'');
  return quoted;
}

// `seen` is shared by the calls for all nodes and edges of one order, so an id used on a node and
// again on an edge is caught too. It holds views into the order's own strings, so the order must
// outlive the set.
std::optional<std::string> action_fault(const std::vector<types::Action>& actions,
                                        std::unordered_set<std::string_view>& seen, std::string_view where) {
  for (const auto& action : actions) {
    if (action.action_id.empty()) {
      return "an action of type " + in_quotes(action.action_type) + " on " + std::string(where) +
             " has an empty actionId";
    }
    if (!seen.insert(action.action_id).second) {
      return "actionId " + in_quotes(action.action_id) + " appears more than once";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> structural_fault(const types::Order& order) {
  const auto& nodes = order.nodes;
  const auto& edges = order.edges;
  if (nodes.empty()) return "the order has no nodes";
  // Passing this check also keeps edges[i - 1] in range in the loop below: 3 nodes come with
  // exactly 2 edges.
  if (edges.size() + 1 != nodes.size()) {
    return "the order has " + std::to_string(nodes.size()) + " nodes and " + std::to_string(edges.size()) +
           " edges; it needs one edge fewer than nodes";
  }
  if (!nodes.front().released)
    return "the first node " + in_quotes(nodes.front().node_id) + " is not released";

  std::unordered_set<std::string_view> action_ids;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    if (node.node_id.empty()) return "node " + std::to_string(i) + " has an empty nodeId";
    if (auto fault = action_fault(node.actions, action_ids, "node " + in_quotes(node.node_id))) return fault;
    if (i == 0) continue;

    const auto& edge = edges[i - 1];
    const auto& previous = nodes[i - 1];
    if (edge.edge_id.empty()) return "edge " + std::to_string(i - 1) + " has an empty edgeId";
    if (edge.start_node_id != previous.node_id || edge.end_node_id != node.node_id) {
      return "edge " + in_quotes(edge.edge_id) + " runs from " + in_quotes(edge.start_node_id) + " to " +
             in_quotes(edge.end_node_id) + " but stands between nodes " + in_quotes(previous.node_id) +
             " and " + in_quotes(node.node_id);
    }
    // Both comparisons are strict but gaps are fine: 0, 1, 2 and 0, 5, 9 pass, while 0, 1, 1
    // fails.
    if (!(previous.sequence_id < edge.sequence_id && edge.sequence_id < node.sequence_id)) {
      return "sequenceIds do not rise from node " + in_quotes(previous.node_id) + " over edge " +
             in_quotes(edge.edge_id) + " to node " + in_quotes(node.node_id);
    }
    // With the first node known to be released, comparing neighbours is enough: released,
    // released, unreleased passes, while released, unreleased, released fails at the third node.
    if (node.released && !previous.released) {
      return "node " + in_quotes(node.node_id) + " is released after the unreleased node " +
             in_quotes(previous.node_id);
    }
    // An edge goes with the node it leads to, so the edge from the last released node into the
    // horizon must be unreleased.
    if (edge.released != node.released) {
      return "edge " + in_quotes(edge.edge_id) + (edge.released ? " is" : " is not") + " released but node " +
             in_quotes(node.node_id) + (node.released ? " is" : " is not");
    }
    if (auto fault = action_fault(edge.actions, action_ids, "edge " + in_quotes(edge.edge_id))) return fault;
  }
  return std::nullopt;
}

}  // namespace kestrun::client::adapter::detail
