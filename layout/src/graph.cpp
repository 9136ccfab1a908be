// Graph construction, the index build and the queries.

#include <stdexcept>
#include <string>
#include <utility>

#include "kestrun/layout/graph.hpp"
#include "kestrun/layout/validation.hpp"

namespace kestrun::layout {

// Builds a graph only from a document without findings; otherwise it throws with the first
// finding's message and drops the rest. The document is taken by value, so a caller can move it
// in.
std::shared_ptr<Graph> Graph::from_lif(LIF lif) {
  const std::vector<LayoutLoadError> findings = validate_layout(lif);
  if (!findings.empty()) throw std::invalid_argument("Graph::from_lif: " + findings.front().message);
  std::shared_ptr<Graph> graph(new Graph());
  graph->lif.metaInformation = std::move(lif.metaInformation);
  graph->lif.layouts = std::move(lif.layouts);
  // Must follow the moves, since the index entries are positions in the graph's own lif.
  graph->rebuild_indices();
  return graph;
}

// Fills the indices from lif alone, dropping what was there. A node, edge or station entry is a
// pair of layout position and position in that layout's list: the third node of the second layout
// is stored as {1, 2}, and find_node reads it back as layouts[1].nodes[2].
void Graph::rebuild_indices() {
  layout_index.clear();
  node_index.clear();
  edge_index.clear();
  station_index.clear();
  outbound_edge_ids.clear();
  inbound_edge_ids.clear();
  node_station_ids.clear();

  // Sized up front so that filling never rehashes.
  std::size_t nodes = 0, edges = 0, stations = 0;
  for (const Layout& layout : lif.layouts) {
    nodes += layout.nodes.size();
    edges += layout.edges.size();
    stations += layout.stations.size();
  }
  layout_index.reserve(lif.layouts.size());
  node_index.reserve(nodes);
  edge_index.reserve(edges);
  station_index.reserve(stations);
  outbound_edge_ids.reserve(nodes);
  inbound_edge_ids.reserve(nodes);

  // Where an id occurs twice, its first occurrence keeps the index entry.
  for (std::size_t l = 0; l < lif.layouts.size(); ++l) {
    const Layout& layout = lif.layouts[l];
    layout_index.try_emplace(layout.layoutId, l);
    for (std::size_t p = 0; p < layout.nodes.size(); ++p) {
      const std::string& id = layout.nodes[p].nodeId;
      node_index.try_emplace(id, l, p);
      // Gives a node its list even when it has no edges, so outbound_edges returns an empty list
      // for it, and delete_node and unconnected_nodes can use at().
      outbound_edge_ids.try_emplace(id);
      inbound_edge_ids.try_emplace(id);
    }
    for (std::size_t p = 0; p < layout.edges.size(); ++p) {
      const Edge& edge = layout.edges[p];
      edge_index.try_emplace(edge.edgeId, l, p);
      outbound_edge_ids[edge.startNodeId].push_back(edge.edgeId);
      // The end node may stand in a later layout not yet visited; operator[] then creates its
      // list, and the try_emplace above leaves that list intact when its layout's turn comes.
      inbound_edge_ids[edge.endNodeId].push_back(edge.edgeId);
    }
    for (std::size_t p = 0; p < layout.stations.size(); ++p) {
      const Station& station = layout.stations[p];
      station_index.try_emplace(station.stationId, l, p);
      for (const std::string& node_id : station.interactionNodeIds) {
        // Only nodes that a station names get a list here, so delete_node and update_node_id use
        // find and take a missing entry as no stations.
        node_station_ids[node_id].push_back(station.stationId);
      }
    }
  }
}

const Layout* Graph::find_layout(const std::string& layout_id) const {
  const auto it = layout_index.find(layout_id);
  return it == layout_index.end() ? nullptr : &lif.layouts[it->second];
}

// The pointer leads into the layout's vector: a later add may reallocate it and a delete may move
// another record into the place, so it must not be kept across edits.
const Node* Graph::find_node(const std::string& id) const {
  const auto it = node_index.find(id);
  if (it == node_index.end()) return nullptr;
  return &lif.layouts[it->second.first].nodes[it->second.second];
}

const Edge* Graph::find_edge(const std::string& id) const {
  const auto it = edge_index.find(id);
  if (it == edge_index.end()) return nullptr;
  return &lif.layouts[it->second.first].edges[it->second.second];
}

const Station* Graph::find_station(const std::string& id) const {
  const auto it = station_index.find(id);
  if (it == station_index.end()) return nullptr;
  return &lif.layouts[it->second.first].stations[it->second.second];
}

namespace {

template <class T>
const T& found_or_throw(const T* record, const char* operation, const std::string& id) {
  if (record == nullptr) {
    throw std::out_of_range(std::string("Graph::") + operation + ": id '" + id + "' not found");
  }
  return *record;
}

const Graph::IdList& list_or_throw(const std::unordered_map<std::string, Graph::IdList>& lists,
                                   const char* operation, const std::string& node_id) {
  const auto it = lists.find(node_id);
  if (it == lists.end()) {
    throw std::out_of_range(std::string("Graph::") + operation + ": node '" + node_id + "' not found");
  }
  return it->second;
}

}  // namespace

const Node& Graph::get_node(const std::string& id) const {
  return found_or_throw(find_node(id), "get_node", id);
}

const Edge& Graph::get_edge(const std::string& id) const {
  return found_or_throw(find_edge(id), "get_edge", id);
}

const Station& Graph::get_station(const std::string& id) const {
  return found_or_throw(find_station(id), "get_station", id);
}

// The reference is to the live list, which later edits change and delete_node erases.
const Graph::IdList& Graph::outbound_edges(const std::string& node_id) const {
  return list_or_throw(outbound_edge_ids, "outbound_edges", node_id);
}

const Graph::IdList& Graph::inbound_edges(const std::string& node_id) const {
  return list_or_throw(inbound_edge_ids, "inbound_edges", node_id);
}

// Keeps the order of the start node's outbound list. An unknown start node throws
// std::out_of_range from outbound_edges, while an unknown end node just gives an empty result.
Graph::IdList Graph::edges_between(const std::string& start_node_id,
                                   const std::string& end_node_id) const {
  IdList found;
  for (const std::string& edge_id : outbound_edges(start_node_id)) {
    if (get_edge(edge_id).endNodeId == end_node_id) found.push_back(edge_id);
  }
  return found;
}

}  // namespace kestrun::layout
