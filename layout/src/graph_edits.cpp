// Adding and deleting nodes, edges and stations.
//
// Adds enter the index entries first and append the record last; should an allocation fail on
// the way, the entries made so far are taken back. Deletes copy their id argument and build
// their messages before the first change and allocate nothing after it.

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "graph_records.hpp"
#include "kestrun/layout/graph.hpp"

namespace kestrun::layout {
namespace {

using graph_detail::refused;
using graph_detail::remove_at;

// Runs `undo` when it goes out of scope undismissed, that is, when a later step threw.
template <class Undo>
class Rollback {
 public:
  explicit Rollback(Undo undo) : undo_(std::move(undo)) {}
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  ~Rollback() {
    if (armed_) undo_();
  }
  void dismiss() noexcept { armed_ = false; }

 private:
  Undo undo_;
  bool armed_ = true;
};

// Removes the first element equal to `id`, keeping the others in their order.
void remove_id(Graph::IdList& list, const std::string& id) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == id) {
      list.erase(it);
      return;
    }
  }
}

// "a, b, c"
std::string join(const Graph::IdList& ids) {
  std::string text;
  for (const std::string& id : ids) {
    if (!text.empty()) text += ", ";
    text += id;
  }
  return text;
}

}  // namespace

void Graph::add_node(Node node, const std::string& layout_id) {
  if (has_node(node.nodeId)) throw refused("add_node", "duplicate nodeId '" + node.nodeId + "'");
  const auto layout = layout_index.find(layout_id);
  if (layout == layout_index.end()) throw refused("add_node", "layout '" + layout_id + "' not found");

  std::vector<Node>& nodes = lif.layouts[layout->second].nodes;
  const auto entry = node_index.try_emplace(node.nodeId, layout->second, nodes.size()).first;
  Rollback undo_entry([&] { node_index.erase(entry); });
  const auto outbound = outbound_edge_ids.try_emplace(node.nodeId).first;
  Rollback undo_outbound([&] { outbound_edge_ids.erase(outbound); });
  const auto inbound = inbound_edge_ids.try_emplace(node.nodeId).first;
  Rollback undo_inbound([&] { inbound_edge_ids.erase(inbound); });
  nodes.push_back(std::move(node));
  undo_entry.dismiss();
  undo_outbound.dismiss();
  undo_inbound.dismiss();
}

void Graph::add_edge(Edge edge, const std::string& layout_id) {
  if (has_edge(edge.edgeId)) throw refused("add_edge", "duplicate edgeId '" + edge.edgeId + "'");
  const auto layout = layout_index.find(layout_id);
  if (layout == layout_index.end()) throw refused("add_edge", "layout '" + layout_id + "' not found");
  const auto start = node_index.find(edge.startNodeId);
  if (start == node_index.end() || start->second.first != layout->second) {
    throw refused("add_edge", "startNodeId '" + edge.startNodeId + "' not in layout '" + layout_id + "'");
  }
  if (!has_node(edge.endNodeId)) {
    throw refused("add_edge", "endNodeId '" + edge.endNodeId + "' does not exist in any layout");
  }

  std::vector<Edge>& edges = lif.layouts[layout->second].edges;
  IdList& outbound = outbound_edge_ids.at(edge.startNodeId);
  IdList& inbound = inbound_edge_ids.at(edge.endNodeId);
  const auto entry = edge_index.try_emplace(edge.edgeId, layout->second, edges.size()).first;
  Rollback undo_entry([&] { edge_index.erase(entry); });
  outbound.push_back(edge.edgeId);
  Rollback undo_outbound([&] { outbound.pop_back(); });
  inbound.push_back(edge.edgeId);
  Rollback undo_inbound([&] { inbound.pop_back(); });
  edges.push_back(std::move(edge));
  undo_entry.dismiss();
  undo_outbound.dismiss();
  undo_inbound.dismiss();
}

void Graph::add_station(Station station, const std::string& layout_id) {
  if (has_station(station.stationId)) {
    throw refused("add_station", "duplicate stationId '" + station.stationId + "'");
  }
  const auto layout = layout_index.find(layout_id);
  if (layout == layout_index.end()) throw refused("add_station", "layout '" + layout_id + "' not found");
  for (const std::string& node_id : station.interactionNodeIds) {
    if (!has_node(node_id)) {
      throw refused("add_station", "interactionNodeId '" + node_id + "' does not exist in any layout");
    }
  }

  std::vector<Station>& stations = lif.layouts[layout->second].stations;
  const auto entry = station_index.try_emplace(station.stationId, layout->second, stations.size()).first;
  Rollback undo_entry([&] { station_index.erase(entry); });
  // The undo reads the station's names, which are still in place: the station moves last,
  // and only once nothing can fail any more. Entries this edit creates go again; they are
  // kept by position in the names, since inserting may rehash and move iterators.
  std::vector<std::size_t> created;
  created.reserve(station.interactionNodeIds.size());
  std::size_t named = 0;
  Rollback undo_named([&] {
    for (std::size_t i = 0; i < named; ++i) node_station_ids.at(station.interactionNodeIds[i]).pop_back();
    for (const std::size_t i : created) node_station_ids.erase(station.interactionNodeIds[i]);
  });
  for (const std::string& node_id : station.interactionNodeIds) {
    const auto [lists, inserted] = node_station_ids.try_emplace(node_id);
    if (inserted) created.push_back(named);
    lists->second.push_back(station.stationId);
    ++named;
  }
  stations.push_back(std::move(station));
  undo_entry.dismiss();
  undo_named.dismiss();
}

void Graph::delete_edge(const std::string& edge_id_argument) {
  // A copy: the argument may be the id of the edge that the delete overwrites.
  const std::string edge_id = edge_id_argument;
  const auto entry = edge_index.find(edge_id);
  if (entry == edge_index.end()) throw refused("delete_edge", "edgeId '" + edge_id + "' not found");

  const auto [l, p] = entry->second;
  std::vector<Edge>& edges = lif.layouts[l].edges;
  IdList& outbound = outbound_edge_ids.at(edges[p].startNodeId);
  IdList& inbound = inbound_edge_ids.at(edges[p].endNodeId);
  remove_id(outbound, edge_id);
  remove_id(inbound, edge_id);
  edge_index.erase(entry);
  remove_at(edges, p, edge_index, &Edge::edgeId);
}

void Graph::delete_station(const std::string& station_id_argument) {
  const std::string station_id = station_id_argument;
  const auto entry = station_index.find(station_id);
  if (entry == station_index.end()) {
    throw refused("delete_station", "stationId '" + station_id + "' not found");
  }

  const auto [l, p] = entry->second;
  std::vector<Station>& stations = lif.layouts[l].stations;
  // A node named twice loses both of the station's entries, one per naming.
  for (const std::string& node_id : stations[p].interactionNodeIds) {
    if (const auto lists = node_station_ids.find(node_id); lists != node_station_ids.end()) {
      remove_id(lists->second, station_id);
    }
  }
  station_index.erase(entry);
  remove_at(stations, p, station_index, &Station::stationId);
}

void Graph::delete_node(const std::string& node_id_argument) {
  const std::string node_id = node_id_argument;
  const auto entry = node_index.find(node_id);
  if (entry == node_index.end()) throw refused("delete_node", "nodeId '" + node_id + "' not found");

  const IdList& outbound = outbound_edge_ids.at(node_id);
  const IdList& inbound = inbound_edge_ids.at(node_id);
  if (!outbound.empty() || !inbound.empty()) {
    // An edge from the node to itself stands in both lists and is named once.
    IdList edges;
    std::unordered_set<std::string_view> seen;
    for (const IdList* list : {&outbound, &inbound}) {
      for (const std::string& id : *list) {
        if (seen.insert(id).second) edges.push_back(id);
      }
    }
    throw refused("delete_node", "nodeId '" + node_id + "' is referenced by edges: " + join(edges));
  }
  const auto stations = node_station_ids.find(node_id);
  if (stations != node_station_ids.end() && !stations->second.empty()) {
    throw refused("delete_node",
                  "nodeId '" + node_id + "' is referenced by stations: " + join(stations->second));
  }

  const auto [l, p] = entry->second;
  node_index.erase(entry);
  remove_at(lif.layouts[l].nodes, p, node_index, &Node::nodeId);
  outbound_edge_ids.erase(node_id);
  inbound_edge_ids.erase(node_id);
  if (stations != node_station_ids.end()) node_station_ids.erase(stations);
}

}  // namespace kestrun::layout
