// Builds grid layouts as records and writes them as LIF JSON.

#include "lif_generator.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kestrun::bench {
namespace {

using namespace kestrun::layout;
using nlohmann::json;

constexpr double spacing = 2.5;  // metres between grid neighbours

std::string node_id(std::size_t i) { return "node-" + std::to_string(i); }

// The rack names repeat after R96, so action parameters vary without growing with the layout.
Action pick_action(std::size_t i) {
  return Action{"pick", BlockingType::HARD, "Pick a load at the rack", RequirementType::CONDITIONAL,
                std::vector<ActionParameter>{{"loadType", "EPAL"}, {"rack", "R" + std::to_string(i % 97)}}};
}

// Nodes fill the grid row by row. With 4 columns, node 6 is in column 2 of row 1, at (5.0, 2.5).
// The result depends only on the arguments, so the same shape gives the same nodes each time.
Node make_node(std::size_t i, std::size_t columns, const LayoutShape& shape) {
  Node node;
  node.nodeId = node_id(i);
  // Nodes 0 to 49999 are on hall-0, and node 50000 starts hall-1.
  node.mapId = "hall-" + std::to_string(i / 50000);
  node.nodePosition = {static_cast<double>(i % columns) * spacing, static_cast<double>(i / columns) * spacing};
  // Spreads the angles over -3 up to but not including 3. For node 10, 7.0 wraps to 1.0 and gives
  // -2.0.
  const double theta = std::fmod(static_cast<double>(i) * 0.7, 6.0) - 3.0;
  node.vehicleTypeNodeProperties.push_back({"forklift-x2", theta, {}});
  if (shape.rich) {
    // The tugger has no theta, and only every tenth node gives it actions, so the optional fields
    // occur both set and unset.
    VehicleTypeNodeProperty tugger{"tugger-t1", {}, {}};
    if (i % 10 == 0) tugger.actions = std::vector<Action>{pick_action(i)};
    node.vehicleTypeNodeProperties.push_back(std::move(tugger));
    if (i % 7 == 0) node.nodeName = "Node " + std::to_string(i);
  }
  return node;
}

// The count is the number of edges already in the layout, and it alone decides which variations an
// edge gets. generate_lif adds edges in pairs, so the forward edge has an even count and the way
// back an odd one. That is why only forward edges allow loaded travel for the tugger or carry a
// curve.
Edge make_edge(std::size_t from, std::size_t to, std::size_t count, const LayoutShape& shape) {
  Edge edge;
  edge.edgeId = "edge-" + std::to_string(from) + "-" + std::to_string(to);
  edge.startNodeId = node_id(from);
  edge.endNodeId = node_id(to);
  VehicleTypeEdgeProperty forklift;
  forklift.vehicleTypeId = "forklift-x2";
  forklift.rotationAllowed = count % 3 == 0;
  forklift.orientationType = OrientationType::TANGENTIAL;
  forklift.maxSpeed = 1.5;
  forklift.rotationAtStartNodeAllowed = RotationAtNode::BOTH;
  edge.vehicleTypeEdgeProperties.push_back(std::move(forklift));
  if (shape.rich) {
    VehicleTypeEdgeProperty tugger;
    tugger.vehicleTypeId = "tugger-t1";
    tugger.maxSpeed = 0.8;
    tugger.loadRestriction = LoadRestriction{true, count % 2 == 0, std::vector<std::string>{"EPAL"}};
    // Three control points of degree 2 need 3 + 2 + 1 = 6 knots. The end points have no weight, so
    // the optional weight is covered both ways.
    if (count % 20 == 0) {
      // A quadratic curve bulging sideways between the two nodes.
      tugger.trajectory = Trajectory{{0, 0, 0, 1, 1, 1}, {{0, 0, {}}, {1.25, 0.5, 0.7}, {2.5, 0, {}}}, 2};
    }
    if (count % 15 == 0) {
      tugger.actions = std::vector<Action>{{"beep", BlockingType::NONE, {}, {}, {}}};
    }
    edge.vehicleTypeEdgeProperties.push_back(std::move(tugger));
  }
  return edge;
}

// An unset value leaves the key out altogether instead of writing null.
template <class T>
void put_optional(json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// The enum's numeric value is the index into the name tables, so their order must match the enum
// declarations. A reordered or added enumerator would give a wrong name or read past the end of
// the table. A parameter list that is set but empty is still written, as [].
json action_json(const Action& a) {
  static const char* const blocking[] = {"NONE", "SOFT", "HARD"};
  static const char* const requirement[] = {"REQUIRED", "CONDITIONAL", "OPTIONAL"};
  json j = {{"actionType", a.actionType}, {"blockingType", blocking[static_cast<int>(a.blockingType)]}};
  put_optional(j, "actionDescription", a.actionDescription);
  if (a.requirementType) j["requirementType"] = requirement[static_cast<int>(*a.requirementType)];
  if (a.actionParameters) {
    json& parameters = j["actionParameters"] = json::array();
    for (const ActionParameter& p : *a.actionParameters) parameters.push_back({{"key", p.key}, {"value", p.value}});
  }
  return j;
}

json actions_json(const std::vector<Action>& actions) {
  json j = json::array();
  for (const Action& a : actions) j.push_back(action_json(a));
  return j;
}

// These tables too are indexed by enum value and must follow the declarations. Both rotation
// fields share one table.
json edge_property_json(const VehicleTypeEdgeProperty& p) {
  static const char* const orientation[] = {"GLOBAL", "TANGENTIAL"};
  static const char* const rotation[] = {"NONE", "CCW", "CW", "BOTH"};
  json j = {{"vehicleTypeId", p.vehicleTypeId}, {"rotationAllowed", p.rotationAllowed}};
  put_optional(j, "vehicleOrientation", p.vehicleOrientation);
  if (p.orientationType) j["orientationType"] = orientation[static_cast<int>(*p.orientationType)];
  if (p.rotationAtStartNodeAllowed) j["rotationAtStartNodeAllowed"] = rotation[static_cast<int>(*p.rotationAtStartNodeAllowed)];
  if (p.rotationAtEndNodeAllowed) j["rotationAtEndNodeAllowed"] = rotation[static_cast<int>(*p.rotationAtEndNodeAllowed)];
  put_optional(j, "maxSpeed", p.maxSpeed);
  put_optional(j, "maxRotationSpeed", p.maxRotationSpeed);
  put_optional(j, "minHeight", p.minHeight);
  put_optional(j, "maxHeight", p.maxHeight);
  if (p.loadRestriction) {
    json& r = j["loadRestriction"] = {{"unloaded", p.loadRestriction->unloaded}, {"loaded", p.loadRestriction->loaded}};
    put_optional(r, "loadSetNames", p.loadRestriction->loadSetNames);
  }
  if (p.actions) j["actions"] = actions_json(*p.actions);
  if (p.trajectory) {
    json points = json::array();
    for (const ControlPoint& c : p.trajectory->controlPoints) {
      // The reference is used up before the next emplace_back, which may move the array's elements
      // and leave it dangling. The same holds for the references taken in to_json.
      json& point = points.emplace_back(json{{"x", c.x}, {"y", c.y}});
      put_optional(point, "weight", c.weight);
    }
    json& t = j["trajectory"] = {{"knotVector", p.trajectory->knotVector}, {"controlPoints", points}};
    put_optional(t, "degree", p.trajectory->degree);
  }
  put_optional(j, "reentryAllowed", p.reentryAllowed);
  return j;
}

}  // namespace

// Stations read the positions of the finished nodes, so the nodes must come first. Without edges
// in the shape the nodes stay unconnected.
LIF generate_lif(const LayoutShape& shape) {
  LIF lif;
  lif.metaInformation = {"Generated grid", "kestrun benchmarks", "2024-01-01T00:00:00.00Z", "1.0.0"};
  Layout& layout = lif.layouts.emplace_back();
  layout.layoutId = "grid";
  layout.layoutVersion = "1";
  layout.layoutName = "Generated grid of " + std::to_string(shape.nodes) + " nodes";

  // Rounded up, so the grid is as near to square as it gets and the last row may be short: 10
  // nodes give 4 columns and rows of 4, 4 and 2.
  const auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(shape.nodes))));
  layout.nodes.reserve(shape.nodes);
  for (std::size_t i = 0; i < shape.nodes; ++i) layout.nodes.push_back(make_node(i, columns, shape));

  if (shape.edges) {
    // An upper bound: each node adds at most two neighbours with two edges each, so the vector
    // does not reallocate while it fills.
    layout.edges.reserve(4 * shape.nodes);
    for (std::size_t i = 0; i < shape.nodes; ++i) {
      // Looks only to the next column and the next row, so each pair of neighbours is met once.
      for (const std::size_t j : {i + 1, i + columns}) {
        // The modulo test stops a row's last node from joining the first of the next row: with 4
        // columns, 3 to 4 is refused. The next row is accepted before that test, because a step
        // such as 0 to 4 also lands on a multiple of 4. With 10 nodes, 8 to 12 fails the bound.
        const bool neighbour = j < shape.nodes && (j == i + columns || j % columns != 0);
        if (!neighbour) continue;
        layout.edges.push_back(make_edge(i, j, layout.edges.size(), shape));
        layout.edges.push_back(make_edge(j, i, layout.edges.size(), shape));
      }
    }
  }
  // Zero means no stations, and testing it here also keeps the loop from standing still with a
  // step of 0. A step of 100 over 250 nodes gives stations at 0, 100 and 200.
  for (std::size_t i = 0; shape.station_every != 0 && i < shape.nodes; i += shape.station_every) {
    Station station;
    station.stationId = "station-" + std::to_string(i);
    station.interactionNodeIds = {node_id(i)};
    station.stationHeight = 0.8;
    station.stationPosition = StationPosition{layout.nodes[i].nodePosition.x, layout.nodes[i].nodePosition.y + 1.0, 1.5};
    layout.stations.push_back(std::move(station));
  }
  return lif;
}

// Walks the records in document order and writes the optional fields only where they are set.
// Nodes, edges and stations start out as arrays, so an empty list appears as [] and not as a
// missing key.
json to_json(const LIF& lif) {
  const MetaInformation& meta = lif.metaInformation;
  json document = {{"metaInformation",
                    {{"projectIdentification", meta.projectIdentification},
                     {"creator", meta.creator},
                     {"exportTimestamp", meta.exportTimestamp},
                     {"lifVersion", meta.lifVersion}}},
                   {"layouts", json::array()}};
  for (const Layout& layout : lif.layouts) {
    json l = {{"layoutId", layout.layoutId}, {"layoutVersion", layout.layoutVersion},
              {"nodes", json::array()}, {"edges", json::array()}, {"stations", json::array()}};
    put_optional(l, "layoutName", layout.layoutName);
    put_optional(l, "layoutLevelId", layout.layoutLevelId);
    put_optional(l, "layoutDescription", layout.layoutDescription);
    for (const Node& node : layout.nodes) {
      json properties = json::array();
      for (const VehicleTypeNodeProperty& p : node.vehicleTypeNodeProperties) {
        json& property = properties.emplace_back(json{{"vehicleTypeId", p.vehicleTypeId}});
        put_optional(property, "theta", p.theta);
        if (p.actions) property["actions"] = actions_json(*p.actions);
      }
      json& n = l["nodes"].emplace_back(json{{"nodeId", node.nodeId}, {"mapId", node.mapId},
                                             {"nodePosition", {{"x", node.nodePosition.x}, {"y", node.nodePosition.y}}},
                                             {"vehicleTypeNodeProperties", std::move(properties)}});
      put_optional(n, "nodeName", node.nodeName);
      put_optional(n, "nodeDescription", node.nodeDescription);
    }
    for (const Edge& edge : layout.edges) {
      json properties = json::array();
      for (const VehicleTypeEdgeProperty& p : edge.vehicleTypeEdgeProperties) properties.push_back(edge_property_json(p));
      json& e = l["edges"].emplace_back(json{{"edgeId", edge.edgeId}, {"startNodeId", edge.startNodeId},
                                             {"endNodeId", edge.endNodeId},
                                             {"vehicleTypeEdgeProperties", std::move(properties)}});
      put_optional(e, "edgeName", edge.edgeName);
      put_optional(e, "edgeDescription", edge.edgeDescription);
    }
    for (const Station& station : layout.stations) {
      json& s = l["stations"].emplace_back(json{{"stationId", station.stationId},
                                                {"interactionNodeIds", station.interactionNodeIds}});
      put_optional(s, "stationName", station.stationName);
      put_optional(s, "stationDescription", station.stationDescription);
      put_optional(s, "stationHeight", station.stationHeight);
      if (station.stationPosition) {
        json& position = s["stationPosition"] = {{"x", station.stationPosition->x}, {"y", station.stationPosition->y}};
        put_optional(position, "theta", station.stationPosition->theta);
      }
    }
    // Moved in only once it is complete, which spares a copy of the whole layout.
    document["layouts"].push_back(std::move(l));
  }
  return document;
}

// The name holds the fields that shape the content: 10000 nodes with edges, rich records and a
// station every 100 give "kestrun-bench-10000er-100.lif.json". A second call with the same shape
// overwrites the file at the same path, and the file is left in place for the caller.
std::string lif_file(const LayoutShape& shape) {
  const std::string name = "kestrun-bench-" + std::to_string(shape.nodes) + (shape.edges ? "e" : "") +
                           (shape.rich ? "r" : "") + "-" + std::to_string(shape.station_every) + ".lif.json";
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << to_json(generate_lif(shape)).dump(2);
  // Flushing first brings out errors of writes still in the buffer. A file that could not be
  // opened ends up here as well, since the stream stays failed.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

}  // namespace kestrun::bench
