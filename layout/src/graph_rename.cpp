// Renaming nodes, edges and stations together with every reference to them.
//
// A rename is prepared in full before it changes anything: every string that will hold the new
// id is made up front. Carrying it out then only swaps strings and moves map entries, which
// allocates nothing, so a rename that runs out of memory leaves the graph as it was.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "graph_records.hpp"
#include "kestrun/layout/graph.hpp"

namespace kestrun::layout {
namespace {

using graph_detail::record_at;
using graph_detail::refused;

class PreparedRename {
 public:
  // `targets` are the strings to set to `new_id` (one may be listed twice); `keys` is the
  // number of map entries to move to the new id.
  PreparedRename(std::vector<std::string*> targets, const std::string& new_id, std::size_t keys)
      : targets_(std::move(targets)) {
    std::sort(targets_.begin(), targets_.end());
    targets_.erase(std::unique(targets_.begin(), targets_.end()), targets_.end());
    copies_.assign(targets_.size() + keys, new_id);
  }

  void set_targets() noexcept {
    for (std::string* target : targets_) {
      target->swap(copies_.back());
      copies_.pop_back();
    }
  }

  // Moves the map's entry under `old_id`, if it has one, to the new id. The entry leaves and
  // re-enters the map whole, and the map returns to a size it already had room for.
  template <class Map>
  void rekey(Map& map, const std::string& old_id) {
    std::string key = std::move(copies_.back());
    copies_.pop_back();
    auto entry = map.extract(old_id);
    if (entry.empty()) return;
    entry.key().swap(key);
    map.insert(std::move(entry));
  }

 private:
  std::vector<std::string*> targets_;
  std::vector<std::string> copies_;
};

// Adds every element of `list` equal to `id` to the targets.
void add_equal(std::vector<std::string*>& targets, Graph::IdList& list, const std::string& id) {
  for (std::string& element : list) {
    if (element == id) targets.push_back(&element);
  }
}

}  // namespace

// The arguments are copied first: either may be a string that the rename overwrites.
void Graph::update_node_id(const std::string& old_argument, const std::string& new_argument) {
  const std::string old_id = old_argument;
  const std::string new_id = new_argument;
  const auto entry = node_index.find(old_id);
  if (entry == node_index.end()) throw refused("update_node_id", "nodeId '" + old_id + "' not found");
  if (old_id == new_id) return;
  if (has_node(new_id)) throw refused("update_node_id", "new nodeId '" + new_id + "' already exists");

  std::vector<std::string*> targets{&record_at(lif, entry->second, &Layout::nodes).nodeId};
  for (const std::string& edge_id : outbound_edge_ids.at(old_id)) {
    targets.push_back(&record_at(lif, edge_index.at(edge_id), &Layout::edges).startNodeId);
  }
  for (const std::string& edge_id : inbound_edge_ids.at(old_id)) {
    targets.push_back(&record_at(lif, edge_index.at(edge_id), &Layout::edges).endNodeId);
  }
  if (const auto stations = node_station_ids.find(old_id); stations != node_station_ids.end()) {
    for (const std::string& station_id : stations->second) {
      Station& station = record_at(lif, station_index.at(station_id), &Layout::stations);
      add_equal(targets, station.interactionNodeIds, old_id);
    }
  }
  PreparedRename rename(std::move(targets), new_id, 4);

  rename.set_targets();
  rename.rekey(node_index, old_id);
  rename.rekey(outbound_edge_ids, old_id);
  rename.rekey(inbound_edge_ids, old_id);
  rename.rekey(node_station_ids, old_id);
}

void Graph::update_edge_id(const std::string& old_argument, const std::string& new_argument) {
  const std::string old_id = old_argument;
  const std::string new_id = new_argument;
  const auto entry = edge_index.find(old_id);
  if (entry == edge_index.end()) throw refused("update_edge_id", "edgeId '" + old_id + "' not found");
  if (old_id == new_id) return;
  if (has_edge(new_id)) throw refused("update_edge_id", "new edgeId '" + new_id + "' already exists");

  Edge& edge = record_at(lif, entry->second, &Layout::edges);
  std::vector<std::string*> targets{&edge.edgeId};
  add_equal(targets, outbound_edge_ids.at(edge.startNodeId), old_id);
  add_equal(targets, inbound_edge_ids.at(edge.endNodeId), old_id);
  PreparedRename rename(std::move(targets), new_id, 1);

  rename.set_targets();
  rename.rekey(edge_index, old_id);
}

void Graph::update_station_id(const std::string& old_argument, const std::string& new_argument) {
  const std::string old_id = old_argument;
  const std::string new_id = new_argument;
  const auto entry = station_index.find(old_id);
  if (entry == station_index.end()) {
    throw refused("update_station_id", "stationId '" + old_id + "' not found");
  }
  if (old_id == new_id) return;
  if (has_station(new_id)) {
    throw refused("update_station_id", "new stationId '" + new_id + "' already exists");
  }

  Station& station = record_at(lif, entry->second, &Layout::stations);
  std::vector<std::string*> targets{&station.stationId};
  for (const std::string& node_id : station.interactionNodeIds) {
    if (const auto lists = node_station_ids.find(node_id); lists != node_station_ids.end()) {
      add_equal(targets, lists->second, old_id);
    }
  }
  PreparedRename rename(std::move(targets), new_id, 1);

  rename.set_targets();
  rename.rekey(station_index, old_id);
}

}  // namespace kestrun::layout
