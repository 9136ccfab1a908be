/*
 * Nested value types that hold a whole LIF document: LIF owns layouts, a layout owns its nodes,
 * edges and stations, and these own their nested properties. Records refer to one another by id
 * string, never by pointer, so a document can be copied or moved while Graph resolves the ids
 * through its own indices. Equality runs down through the nested members, so two documents are
 * equal only when their layouts, nodes, edges and stations also agree in order.
 */
#pragma once
// The records of a LIF document. Each member is named after its LIF key and declared in the
// order the readers read the keys; the member order and types are shared with code that
// receives these records by value, so keep them as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrun/layout/enums.hpp"
#include "kestrun/layout/export.hpp"

namespace kestrun::layout {

struct MetaInformation {
  std::string projectIdentification;
  std::string creator;
  std::string exportTimestamp;
  std::string lifVersion;

  bool operator==(const MetaInformation&) const = default;
};

struct ActionParameter {
  std::string key;
  std::string value;

  bool operator==(const ActionParameter&) const = default;
};

struct Action {
  std::string actionType;
  // Starts at the value zero, which blocking_type_from_string gives for "NONE".
  BlockingType blockingType{};
  std::optional<std::string> actionDescription;
  std::optional<RequirementType> requirementType;
  // An unset list and a set but empty one are different values and compare unequal.
  std::optional<std::vector<ActionParameter>> actionParameters;

  bool operator==(const Action&) const = default;
};

struct LayoutNodePosition {
  double x{};
  double y{};

  // Coordinates compare exactly, with no tolerance, and a NaN makes a position unequal even to
  // itself.
  bool operator==(const LayoutNodePosition&) const = default;
};

struct VehicleTypeNodeProperty {
  std::string vehicleTypeId;
  std::optional<double> theta;
  std::optional<std::vector<Action>> actions;

  bool operator==(const VehicleTypeNodeProperty&) const = default;
};

struct Node {
  std::string nodeId;
  std::string mapId;
  LayoutNodePosition nodePosition;
  std::vector<VehicleTypeNodeProperty> vehicleTypeNodeProperties;
  std::optional<std::string> nodeName;
  std::optional<std::string> nodeDescription;

  bool operator==(const Node&) const = default;
};

// A point of a NURBS curve; an absent weight stays unset.
struct ControlPoint {
  double x{};
  double y{};
  std::optional<double> weight;

  bool operator==(const ControlPoint&) const = default;
};

// A NURBS curve; an unset degree counts as 1 in validation.
struct Trajectory {
  std::vector<double> knotVector;
  std::vector<ControlPoint> controlPoints;
  std::optional<std::int32_t> degree;

  // Declared here and defined out of line, not defaulted like the others; comparing
  // VehicleTypeEdgeProperty, Edge, Layout or LIF can reach it through their trajectories.
  KESTRUN_LAYOUT_API bool operator==(const Trajectory& other) const;
};

struct LoadRestriction {
  bool unloaded{};
  bool loaded{};
  std::optional<std::vector<std::string>> loadSetNames;

  bool operator==(const LoadRestriction&) const = default;
};

struct VehicleTypeEdgeProperty {
  std::string vehicleTypeId;
  bool rotationAllowed{};
  std::optional<double> vehicleOrientation;
  std::optional<OrientationType> orientationType;
  std::optional<RotationAtNode> rotationAtStartNodeAllowed;
  std::optional<RotationAtNode> rotationAtEndNodeAllowed;
  std::optional<double> maxSpeed;
  std::optional<double> maxRotationSpeed;
  std::optional<double> minHeight;
  std::optional<double> maxHeight;
  std::optional<LoadRestriction> loadRestriction;
  std::optional<std::vector<Action>> actions;
  std::optional<Trajectory> trajectory;
  std::optional<bool> reentryAllowed;

  bool operator==(const VehicleTypeEdgeProperty&) const = default;
};

struct Edge {
  std::string edgeId;
  // Graph::add_edge takes only a node of the edge's own layout here.
  std::string startNodeId;
  // May name a node of another layout, which makes the edge a link between layouts.
  std::string endNodeId;
  std::vector<VehicleTypeEdgeProperty> vehicleTypeEdgeProperties;
  std::optional<std::string> edgeName;
  std::optional<std::string> edgeDescription;

  bool operator==(const Edge&) const = default;
};

struct StationPosition {
  double x{};
  double y{};
  std::optional<double> theta;

  bool operator==(const StationPosition&) const = default;
};

struct Station {
  std::string stationId;
  // Nodes of any layout may be named; a node named twice gets two entries in Graph's
  // node_station_ids.
  std::vector<std::string> interactionNodeIds;
  std::optional<std::string> stationName;
  std::optional<std::string> stationDescription;
  std::optional<double> stationHeight;
  std::optional<StationPosition> stationPosition;

  bool operator==(const Station&) const = default;
};

struct Layout {
  std::string layoutId;
  std::string layoutVersion;
  // Graph stores positions in these three lists, so inserting, removing or reordering records
  // directly leaves its indices out of step until rebuild_indices runs.
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<Station> stations;
  std::optional<std::string> layoutName;
  std::optional<std::string> layoutLevelId;
  std::optional<std::string> layoutDescription;

  bool operator==(const Layout&) const = default;
};

// A whole LIF document.
struct LIF {
  MetaInformation metaInformation;
  std::vector<Layout> layouts;

  bool operator==(const LIF&) const = default;
};

}  // namespace kestrun::layout
