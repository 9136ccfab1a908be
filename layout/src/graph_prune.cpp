// Finding and removing the nodes that nothing touches.

#include <string_view>
#include <unordered_set>

#include "kestrun/layout/graph.hpp"

namespace kestrun::layout {

Graph::IdList Graph::unconnected_nodes() const {
  std::unordered_set<std::string_view> named;
  for (const Layout& layout : lif.layouts) {
    for (const Station& station : layout.stations) {
      named.insert(station.interactionNodeIds.begin(), station.interactionNodeIds.end());
    }
  }
  IdList unconnected;
  for (const Layout& layout : lif.layouts) {
    for (const Node& node : layout.nodes) {
      const std::string& id = node.nodeId;
      if (outbound_edge_ids.at(id).empty() && inbound_edge_ids.at(id).empty() && !named.contains(id)) {
        unconnected.push_back(id);
      }
    }
  }
  return unconnected;
}

// Deleting a node that nothing touches changes no other node's lists, so one pass is enough.
Graph::IdList Graph::prune() {
  IdList pruned = unconnected_nodes();
  for (const std::string& id : pruned) delete_node(id);
  return pruned;
}

}  // namespace kestrun::layout
