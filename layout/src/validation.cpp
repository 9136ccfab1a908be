// Semantic checks of a read LIF document. The order of the findings is part of the
// contract (a graph build reports the first one), so every loop runs in document order.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrun/layout/validation.hpp"

namespace kestrun::layout {
namespace {

using Errors = std::vector<LayoutLoadError>;
// Views of the ids in the document, which outlives the call: no id is copied.
using IdSet = std::unordered_set<std::string_view>;

// This literal is the double nearest to pi, so an angle given with full precision passes the
// inclusive checks at either end, while 3.1416 is refused.
constexpr double pi = 3.141592653589793;

// Written like printf's "%f": six decimals, nan and inf spelled by the C library.
std::string number_text(double value) { return std::to_string(value); }

// Written this way so that NaN lies outside every range.
bool within(double value, double low, double high) { return value >= low && value <= high; }

void add(Errors& errors, LayoutLoadErrorKind kind, std::string&& message) {
  errors.push_back(LayoutLoadError{kind, std::move(message)});
}

void add_out_of_range_error(Errors& errors, std::string&& message) {
  add(errors, LayoutLoadErrorKind::ValueOutOfRange, std::move(message));
}

void add_empty_collection_error(Errors& errors, std::string&& message) {
  add(errors, LayoutLoadErrorKind::EmptyCollection, std::move(message));
}

// Inserts `id` into `seen`; reports a duplicate when it was there already.
void check_unique(Errors& errors, IdSet& seen, const std::string& id, const char* id_key,
                  const std::string& layout_id) {
  // The set keeps the first occurrence, and each later one is reported: an id used three times
  // gives two errors, each naming the layout in which the repeat stands.
  if (seen.insert(id).second) return;
  add(errors, LayoutLoadErrorKind::DuplicateId,
      "Duplicate " + std::string(id_key) + " '" + id + "' (layout '" + layout_id + "').");
}

// Checks a curve of degree p with n control points and k knots: n must be at least p + 1 and k
// exactly n + p + 1. Degree 2 with 3 control points needs 6 knots; without a degree, p is 1 and 2
// points need 4 knots.
void validate_trajectory(Errors& errors, const std::string& edge_id, const Trajectory& t) {
  // Messages are built only for the checks that fail.
  const auto edge = [&edge_id] { return "Edge '" + edge_id + "' "; };
  // Stops here because the size checks below convert the degree to unsigned, where -1 would become
  // a huge number. The knots and weights of such a trajectory are not examined.
  if (t.degree && *t.degree < 1) {
    add_out_of_range_error(
        errors, edge() + "trajectory.degree (" + std::to_string(*t.degree) + ") must be >= 1.");
    return;
  }
  // 64-bit sizes: p + 1 and n + p + 1 cannot overflow for a 32-bit degree.
  const std::uint64_t p = t.degree ? static_cast<std::uint64_t>(*t.degree) : 1;
  const std::uint64_t n = t.controlPoints.size();
  const std::uint64_t k = t.knotVector.size();
  // Does not return, since the knot count is a separate finding. Degree 3 with 3 control points
  // and 7 knots fails here but passes the next check, as 3 + 3 + 1 is 7.
  if (n < p + 1) {
    add_out_of_range_error(errors, edge() + "trajectory has fewer control points (" +
                                       std::to_string(n) + ") than degree + 1.");
  }
  if (k != n + p + 1) {
    add(errors, LayoutLoadErrorKind::KnotVectorSizeMismatch,
        edge() + "trajectory: knotVector.size (" + std::to_string(k) +
            ") != controlPoints.size + degree + 1 (" + std::to_string(n + p + 1) + ").");
  }
  for (std::size_t i = 0; i < t.knotVector.size(); ++i) {
    const double knot = t.knotVector[i];
    if (!within(knot, 0.0, 1.0)) {
      add_out_of_range_error(errors, edge() + "trajectory.knotVector[" + std::to_string(i) +
                                         "] = " + number_text(knot) + " is outside [0.0, 1.0].");
    }
    // Equal neighbours are allowed. For the knots 0, 1.5, 1 the range check reports index 1 and
    // this one reports index 2, where the value drops.
    if (i >= 1 && t.knotVector[i - 1] > knot) {
      add_out_of_range_error(errors, edge() + "trajectory.knotVector is not non-decreasing at index " +
                                         std::to_string(i) + ".");
    }
  }
  for (std::size_t j = 0; j < t.controlPoints.size(); ++j) {
    const auto& weight = t.controlPoints[j].weight;
    if (weight && *weight < 0.0) {
      add_out_of_range_error(errors, edge() + "trajectory.controlPoints[" + std::to_string(j) +
                                         "].weight (" + number_text(*weight) + ") must be >= 0.");
    }
  }
}

// Ids seen so far in the whole document. Each kind has its own set, so a node and an edge may
// share an id, but two nodes in different layouts may not.
struct IdSets {
  IdSet layouts, nodes, edges, stations;
};

// Fills `own_nodes`, which must arrive empty, for the validate_edges call on the same layout.
void validate_nodes(Errors& errors, IdSets& ids, IdSet& own_nodes, const Layout& layout) {
  for (const Node& node : layout.nodes) {
    check_unique(errors, ids.nodes, node.nodeId, "nodeId", layout.layoutId);
    // Added even when the id was just reported as a duplicate, so edges starting at this node do
    // not also produce an unresolved reference.
    own_nodes.insert(node.nodeId);
    if (node.vehicleTypeNodeProperties.empty()) {
      add_empty_collection_error(
          errors, "Node '" + node.nodeId + "' vehicleTypeNodeProperties must not be empty.");
    }
    for (const VehicleTypeNodeProperty& property : node.vehicleTypeNodeProperties) {
      if (property.theta && !within(*property.theta, -pi, pi)) {
        add_out_of_range_error(errors, "Node '" + node.nodeId + "' vehicleTypeNodeProperty(" +
                                           property.vehicleTypeId + ").theta (" +
                                           number_text(*property.theta) + ") is outside [-pi, pi].");
      }
    }
  }
}

// Relies on validate_nodes having run for this layout; with `own_nodes` unfilled, every start node
// would be reported as unresolved.
void validate_edges(Errors& errors, IdSets& ids, const IdSet& own_nodes, const Layout& layout) {
  for (const Edge& edge : layout.edges) {
    check_unique(errors, ids.edges, edge.edgeId, "edgeId", layout.layoutId);
    if (edge.vehicleTypeEdgeProperties.empty()) {
      add_empty_collection_error(
          errors, "Edge '" + edge.edgeId + "' vehicleTypeEdgeProperties must not be empty.");
    }
    for (const VehicleTypeEdgeProperty& property : edge.vehicleTypeEdgeProperties) {
      if (property.trajectory) validate_trajectory(errors, edge.edgeId, *property.trajectory);
    }
    // Every node of the layout is known by now, wherever it stands in the list.
    if (!own_nodes.contains(edge.startNodeId)) {
      // A start node that exists in another layout is still an error. The end node is left to
      // validate_references, because it may lie in a layout not visited yet.
      add(errors, LayoutLoadErrorKind::UnresolvedReference,
          "Edge '" + edge.edgeId + "' startNodeId '" + edge.startNodeId +
              "' is not in its own layout '" + layout.layoutId + "'.");
    }
  }
}

void validate_stations(Errors& errors, IdSets& ids, const Layout& layout) {
  for (const Station& station : layout.stations) {
    check_unique(errors, ids.stations, station.stationId, "stationId", layout.layoutId);
    const auto name = [&station] { return "Station '" + station.stationId + "' "; };
    if (station.interactionNodeIds.empty()) {
      add_empty_collection_error(errors, name() + "interactionNodeIds must not be empty.");
    }
    if (station.stationHeight && *station.stationHeight < 0.0) {
      add_out_of_range_error(errors, name() + "stationHeight (" +
                                         number_text(*station.stationHeight) + ") must be >= 0.");
    }
    // The position and its angle are both optional; the order of the tests keeps an empty one from
    // being dereferenced.
    if (station.stationPosition && station.stationPosition->theta &&
        !within(*station.stationPosition->theta, -pi, pi)) {
      add_out_of_range_error(errors, name() + "stationPosition.theta (" +
                                         number_text(*station.stationPosition->theta) +
                                         ") is outside [-pi, pi].");
    }
  }
}

// References that may point into any layout, checked once every node id is known.
void validate_references(Errors& errors, const IdSet& all_nodes, const Layout& layout) {
  for (const Edge& edge : layout.edges) {
    if (!all_nodes.contains(edge.endNodeId)) {
      add(errors, LayoutLoadErrorKind::UnresolvedReference,
          "Edge '" + edge.edgeId + "' endNodeId '" + edge.endNodeId +
              "' does not resolve to any node in the LIF.");
    }
  }
  for (const Station& station : layout.stations) {
    // An unknown id listed twice is reported twice, once for each entry.
    for (const std::string& node_id : station.interactionNodeIds) {
      if (!all_nodes.contains(node_id)) {
        add(errors, LayoutLoadErrorKind::UnresolvedReference,
            "Station '" + station.stationId + "' interactionNodeId '" + node_id +
                "' does not resolve to any node in the LIF.");
      }
    }
  }
}

}  // namespace

// An empty result means that the document passed. load_from_json calls this only after reading
// without errors and hands out the LIF only when nothing comes back.
std::vector<LayoutLoadError> validate_layout(const LIF& lif) {
  Errors errors;
  if (lif.layouts.empty()) {
    add_empty_collection_error(errors, "LIF.layouts must not be empty.");
    return errors;
  }
  IdSets ids;
  // Totals over all layouts let the shared sets reserve their room once instead of rehashing as
  // they grow.
  std::size_t nodes = 0, edges = 0, stations = 0;
  for (const Layout& layout : lif.layouts) {
    nodes += layout.nodes.size();
    edges += layout.edges.size();
    stations += layout.stations.size();
  }
  ids.layouts.reserve(lif.layouts.size());
  ids.nodes.reserve(nodes);
  ids.edges.reserve(edges);
  ids.stations.reserve(stations);
  for (const Layout& layout : lif.layouts) {
    // Not done through check_unique, whose message names the layout around the id; here the layout
    // is itself the duplicate. Its contents are checked all the same.
    if (!ids.layouts.insert(layout.layoutId).second) {
      add(errors, LayoutLoadErrorKind::DuplicateId, "Duplicate layoutId '" + layout.layoutId + "'.");
    }
    IdSet own_nodes;  // an edge may start only at a node of its own layout
    own_nodes.reserve(layout.nodes.size());
    validate_nodes(errors, ids, own_nodes, layout);
    validate_edges(errors, ids, own_nodes, layout);
    validate_stations(errors, ids, layout);
  }
  // A second pass, because `ids.nodes` is complete only now. Its findings therefore follow all
  // those of the first pass, even when they concern the first layout.
  for (const Layout& layout : lif.layouts) validate_references(errors, ids.nodes, layout);
  return errors;
}

}  // namespace kestrun::layout
