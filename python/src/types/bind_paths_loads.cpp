// Classes for trajectories, node positions, loads, edges and the states of nodes and edges.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"

namespace kestrun_py {

using namespace kestrun::types;

// The three properties depend on each other: a NURBS curve needs as many knots as control points
// plus degree plus one. With degree 3 and 4 control points, that makes 8 knots. Each is set
// separately, so code that changes one has to bring the others into line.
void bind_Trajectory(py::module_& types) {
  MessageClass<Trajectory>(types, "Trajectory")
      .property("degree", &Trajectory::degree)
      .property("knot_vector", &Trajectory::knot_vector)
      .property("control_points", &Trajectory::control_points)
      .finish();
}

// The coordinates have a meaning only together with map_id, since each map has its own origin. The
// allowed deviations say how far from the exact point and heading the vehicle may be and still
// count as having reached the node.
void bind_NodePosition(py::module_& types) {
  MessageClass<NodePosition>(types, "NodePosition")
      .property("x", &NodePosition::x)
      .property("y", &NodePosition::y)
      .property("theta", &NodePosition::theta)
      .property("allowed_deviation_x_y", &NodePosition::allowed_deviation_x_y)
      .property("allowed_deviation_theta", &NodePosition::allowed_deviation_theta)
      .property("map_id", &NodePosition::map_id)
      .property("map_description", &NodePosition::map_description)
      .finish();
}

// A load as reported in State::loads. Its bounding_box_reference and load_dimensions go together:
// the first places the box and the second gives its size.
void bind_Load(py::module_& types) {
  MessageClass<Load>(types, "Load")
      .property("load_id", &Load::load_id)
      .property("load_type", &Load::load_type)
      .property("load_position", &Load::load_position)
      .property("bounding_box_reference", &Load::bounding_box_reference)
      .property("load_dimensions", &Load::load_dimensions)
      .property("weight", &Load::weight)
      .finish();
}

// A shorter record than Edge: it has no start or end node and no limits, so a reader finds those
// by looking up edge_id and sequence_id in the order.
void bind_EdgeState(py::module_& types) {
  MessageClass<EdgeState>(types, "EdgeState")
      .property("edge_id", &EdgeState::edge_id)
      .property("sequence_id", &EdgeState::sequence_id)
      .property("edge_description", &EdgeState::edge_description)
      .property("released", &EdgeState::released)
      .property("trajectory", &EdgeState::trajectory)
      .finish();
}

// Has no actions property, unlike Node: the progress of actions is reported apart from the nodes,
// in State::action_states.
void bind_NodeState(py::module_& types) {
  MessageClass<NodeState>(types, "NodeState")
      .property("node_id", &NodeState::node_id)
      .property("sequence_id", &NodeState::sequence_id)
      .property("node_description", &NodeState::node_description)
      .property("node_position", &NodeState::node_position)
      .property("released", &NodeState::released)
      .finish();
}

// The start and end ids must name the nodes on either side in the sequence: edge 1 runs from node
// 0 to node 2.
void bind_Edge(py::module_& types) {
  // orientation cannot be read alone: orientation_type tells whether the angle is relative to the
  // map or to the direction of the path. The OrientationType members are registered in
  // bind_enums.cpp.
  MessageClass<Edge>(types, "Edge")
      .property("edge_id", &Edge::edge_id)
      .property("sequence_id", &Edge::sequence_id)
      .property("start_node_id", &Edge::start_node_id)
      .property("end_node_id", &Edge::end_node_id)
      .property("released", &Edge::released)
      .property("actions", &Edge::actions)
      .property("edge_description", &Edge::edge_description)
      .property("max_speed", &Edge::max_speed)
      .property("max_height", &Edge::max_height)
      .property("min_height", &Edge::min_height)
      .property("orientation", &Edge::orientation)
      .property("orientation_type", &Edge::orientation_type)
      .property("direction", &Edge::direction)
      .property("rotation_allowed", &Edge::rotation_allowed)
      .property("max_rotation_speed", &Edge::max_rotation_speed)
      .property("trajectory", &Edge::trajectory)
      .property("length", &Edge::length)
      .finish();
}

}  // namespace kestrun_py
