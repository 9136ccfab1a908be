#pragma once
// Helpers shared by the graph tests: small record builders and the index check.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "kestrun/layout.hpp"

namespace kestrun::layout {

// Reaches the graph's indexes. The main check: the indexes an edit leaves must hold what a
// rebuild from the records gives.
struct GraphIndexCheck {
  using Lists = std::map<std::string, std::vector<std::string>>;

  static std::unique_ptr<Graph> copy(const Graph& graph) { return std::unique_ptr<Graph>(new Graph(graph)); }

  // The rebuild lists ids in record order, which deletes change while the lists keep theirs,
  // so lists are compared as sorted. Empty station lists are left behind by station deletes.
  static Lists normalized(const std::unordered_map<std::string, Graph::IdList>& lists, bool drop_empty) {
    Lists result;
    for (const auto& [key, ids] : lists) {
      if (drop_empty && ids.empty()) continue;
      auto& sorted = result[key] = ids;
      std::sort(sorted.begin(), sorted.end());
    }
    return result;
  }

  static void expect_matches_rebuild(const Graph& graph) {
    const auto rebuilt = copy(graph);
    rebuilt->rebuild_indices();
    EXPECT_EQ(graph.layout_index, rebuilt->layout_index);
    EXPECT_EQ(graph.node_index, rebuilt->node_index);
    EXPECT_EQ(graph.edge_index, rebuilt->edge_index);
    EXPECT_EQ(graph.station_index, rebuilt->station_index);
    EXPECT_EQ(normalized(graph.outbound_edge_ids, false), normalized(rebuilt->outbound_edge_ids, false));
    EXPECT_EQ(normalized(graph.inbound_edge_ids, false), normalized(rebuilt->inbound_edge_ids, false));
    EXPECT_EQ(normalized(graph.node_station_ids, true), normalized(rebuilt->node_station_ids, true));
  }

  // Records and indexes exactly alike, list order included.
  static void expect_identical(const Graph& graph, const Graph& before) {
    EXPECT_TRUE(graph == before);
    EXPECT_EQ(graph.layout_index, before.layout_index);
    EXPECT_EQ(graph.node_index, before.node_index);
    EXPECT_EQ(graph.edge_index, before.edge_index);
    EXPECT_EQ(graph.station_index, before.station_index);
    EXPECT_EQ(graph.outbound_edge_ids, before.outbound_edge_ids);
    EXPECT_EQ(graph.inbound_edge_ids, before.inbound_edge_ids);
    EXPECT_EQ(graph.node_station_ids, before.node_station_ids);
  }
};

}  // namespace kestrun::layout

namespace kestrun::layout::test {

inline Node make_node(const std::string& id) {
  Node node;
  node.nodeId = id;
  node.mapId = "map";
  node.vehicleTypeNodeProperties.push_back(VehicleTypeNodeProperty{"agv", {}, {}});
  return node;
}

inline Edge make_edge(const std::string& id, const std::string& start, const std::string& end) {
  Edge edge;
  edge.edgeId = id;
  edge.startNodeId = start;
  edge.endNodeId = end;
  VehicleTypeEdgeProperty property;
  property.vehicleTypeId = "agv";
  edge.vehicleTypeEdgeProperties.push_back(property);
  return edge;
}

inline Station make_station(const std::string& id, std::vector<std::string> nodes) {
  Station station;
  station.stationId = id;
  station.interactionNodeIds = std::move(nodes);
  return station;
}

inline Layout make_layout(const std::string& id, const std::vector<std::string>& nodes,
                          std::vector<Edge> edges = {}, std::vector<Station> stations = {}) {
  Layout layout;
  layout.layoutId = id;
  layout.layoutVersion = "1";
  for (const std::string& node : nodes) layout.nodes.push_back(make_node(node));
  layout.edges = std::move(edges);
  layout.stations = std::move(stations);
  return layout;
}

inline LIF make_lif(std::vector<Layout> layouts) {
  LIF lif;
  lif.metaInformation = {"project", "creator", "2024-01-01T00:00:00Z", "1.0.0"};
  lif.layouts = std::move(layouts);
  return lif;
}

// Layout L1: A, B, C with e1 and e2 from A to B, e3 from B to A and the loop e4 at C;
// station s1 names A twice. Layout L2: D, E, F with e5 from D to A (into L1); station s2
// names E. F is touched by nothing.
inline LIF sample_lif() {
  return make_lif({
      make_layout("L1", {"A", "B", "C"},
                  {make_edge("e1", "A", "B"), make_edge("e2", "A", "B"), make_edge("e3", "B", "A"),
                   make_edge("e4", "C", "C")},
                  {make_station("s1", {"A", "A"})}),
      make_layout("L2", {"D", "E", "F"}, {make_edge("e5", "D", "A")}, {make_station("s2", {"E"})}),
  });
}

inline std::shared_ptr<Graph> sample_graph() { return Graph::from_lif(sample_lif()); }

}  // namespace kestrun::layout::test
