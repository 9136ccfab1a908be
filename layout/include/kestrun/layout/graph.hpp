#pragma once
// The editable, id-indexed graph of a validated LIF document.
//
// A Graph owns the document and seven hash indexes: where each layout, node, edge and station
// stands (layout position, position in that layout's list), and per node the ids of the edges
// that start at it, of those that end at it and of the stations that name it. Indexes hold
// positions rather than addresses, so appending to a list never invalidates them.
//
// Threads: several threads may call the const operations of one graph at once as long as no
// edit runs; an edit and rebuild_indices need the graph to themselves. The graph takes no
// locks: the caller serialises.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrun/layout/export.hpp"
#include "kestrun/layout/records.hpp"

namespace kestrun::layout {

class KESTRUN_LAYOUT_API Graph {
 public:
  using IdList = std::vector<std::string>;
  // (position of the layout in the document, position of the record in that layout's list)
  using Place = std::pair<std::size_t, std::size_t>;

  // The only way to make a graph. Throws std::invalid_argument "Graph::from_lif: " + the
  // message of validation's first finding when the document has any.
  static std::shared_ptr<Graph> from_lif(LIF lif);

  // Recomputes all seven indexes from the records as they stand.
  void rebuild_indices();

  // The held document; use it to walk every record. Invalidated by the next edit.
  const LIF& document() const noexcept { return lif; }

  // Queries. Pointers and references point into the graph and stay valid until the next edit.
  const Layout* find_layout(const std::string& layout_id) const;
  std::size_t node_count() const noexcept { return node_index.size(); }
  std::size_t edge_count() const noexcept { return edge_index.size(); }
  std::size_t station_count() const noexcept { return station_index.size(); }
  // Layouts are not counted: a graph whose layouts hold nothing is empty.
  bool empty() const noexcept { return node_count() == 0 && edge_count() == 0 && station_count() == 0; }

  bool has_node(const std::string& id) const { return node_index.contains(id); }
  bool has_edge(const std::string& id) const { return edge_index.contains(id); }
  bool has_station(const std::string& id) const { return station_index.contains(id); }

  const Node* find_node(const std::string& id) const;
  const Edge* find_edge(const std::string& id) const;
  const Station* find_station(const std::string& id) const;

  // As find_*, but an unknown id throws std::out_of_range.
  const Node& get_node(const std::string& id) const;
  const Edge& get_edge(const std::string& id) const;
  const Station& get_station(const std::string& id) const;

  // The stored lists of edge ids starting or ending at a node, in the order the edges came;
  // an unknown node throws std::out_of_range.
  const IdList& outbound_edges(const std::string& node_id) const;
  const IdList& inbound_edges(const std::string& node_id) const;
  // Ids of the edges from start to end, parallel edges included, in outbound order.
  IdList edges_between(const std::string& start_node_id, const std::string& end_node_id) const;

  // Equal documents, record by record in list order; the indexes follow from them.
  bool operator==(const Graph& other) const { return lif == other.lif; }
  bool operator!=(const Graph& other) const { return !(*this == other); }

  // Writes a DOT digraph: every node, then every edge labelled with its id, each in ascending
  // id order. A '"' or '\' inside an id is escaped. Neither flushes nor checks the stream.
  void dump_dot(std::ostream& out) const;

  // Edits. Each tests its arguments first and throws std::invalid_argument "Graph::<edit>: ..."
  // before it changes anything. Id arguments may be strings held by this graph.
  void add_node(Node node, const std::string& layout_id);
  void add_edge(Edge edge, const std::string& layout_id);
  void add_station(Station station, const std::string& layout_id);
  // Deletes move the layout's last record of that kind into the freed place.
  void delete_node(const std::string& node_id);
  void delete_edge(const std::string& edge_id);
  void delete_station(const std::string& station_id);
  // Renames carry every reference along; renaming to the same id changes nothing.
  void update_node_id(const std::string& old_id, const std::string& new_id);
  void update_edge_id(const std::string& old_id, const std::string& new_id);
  void update_station_id(const std::string& old_id, const std::string& new_id);

  // Nodes that no edge starts or ends at and no station names, in document list order.
  IdList unconnected_nodes() const;
  // Deletes the unconnected nodes and returns their ids.
  IdList prune();

 private:
  using PlaceIndex = std::unordered_map<std::string, Place>;
  using IdLists = std::unordered_map<std::string, IdList>;

  Graph() = default;
  // Copies only for the index checks of the tests; callers share one graph instead.
  Graph(const Graph&) = default;
  Graph& operator=(const Graph&) = delete;
  friend struct GraphIndexCheck;

  LIF lif;
  std::unordered_map<std::string, std::size_t> layout_index;
  PlaceIndex node_index;
  PlaceIndex edge_index;
  PlaceIndex station_index;
  IdLists outbound_edge_ids;
  IdLists inbound_edge_ids;
  IdLists node_station_ids;
};

}  // namespace kestrun::layout
