// Classes for the small records of factsheets and of loads and trajectories.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"

namespace kestrun_py {

using namespace kestrun::types;

// Describes a parameter that an action accepts, so it has a key and the data type of the value but
// no property for a value itself.
void bind_ActionParameterFactsheet(py::module_& types) {
  // The MessageClass object is a temporary that dies at the semicolon, so the properties and the
  // closing finish() have to stay in one expression. A new property goes above finish().
  MessageClass<ActionParameterFactsheet>(types, "ActionParameterFactsheet")
      .property("key", &ActionParameterFactsheet::key)
      .property("value_data_type", &ActionParameterFactsheet::value_data_type)
      .property("description", &ActionParameterFactsheet::description)
      .property("is_optional", &ActionParameterFactsheet::is_optional)
      .finish();
}

// The only one of the small point records here with a z; Position has x, y and theta, and
// PolygonPoint just x and y. They are separate C++ types, so a field added to one does not appear
// on the others.
void bind_BoundingBoxReference(py::module_& types) {
  MessageClass<BoundingBoxReference>(types, "BoundingBoxReference")
      .property("x", &BoundingBoxReference::x)
      .property("y", &BoundingBoxReference::y)
      .property("z", &BoundingBoxReference::z)
      .property("theta", &BoundingBoxReference::theta)
      .finish();
}

// A control point of a trajectory's NURBS curve. The weight sets how strongly the point pulls the
// curve towards itself relative to its neighbours; with equal weights throughout, the curve is an
// ordinary B-spline.
void bind_ControlPoint(py::module_& types) {
  MessageClass<ControlPoint>(types, "ControlPoint")
      .property("x", &ControlPoint::x)
      .property("y", &ControlPoint::y)
      .property("weight", &ControlPoint::weight)
      .finish();
}

// A bare corner of an outline: it has no theta, because a polygon is defined by the order of its
// points alone.
void bind_PolygonPoint(py::module_& types) {
  MessageClass<PolygonPoint>(types, "PolygonPoint")
      .property("x", &PolygonPoint::x)
      .property("y", &PolygonPoint::y)
      .finish();
}

// Unlike NodePosition in bind_paths_loads.cpp, this record names no map and has no allowed
// deviations; it serves places on the vehicle, such as that of a wheel.
void bind_Position(py::module_& types) {
  MessageClass<Position>(types, "Position")
      .property("x", &Position::x)
      .property("y", &Position::y)
      .property("theta", &Position::theta)
      .finish();
}

// Both Load and LoadSet have a load_dimensions property, so a change to these names reaches state
// messages as well as factsheets.
void bind_LoadDimensions(py::module_& types) {
  MessageClass<LoadDimensions>(types, "LoadDimensions")
      .property("length", &LoadDimensions::length)
      .property("width", &LoadDimensions::width)
      .property("height", &LoadDimensions::height)
      .finish();
}

// The _len properties are maximum lengths of text; id_numerical_only is the exception, a rule on
// which characters an id may contain.
void bind_MaxStringLens(py::module_& types) {
  MessageClass<MaxStringLens>(types, "MaxStringLens")
      .property("msg_len", &MaxStringLens::msg_len)
      .property("topic_serial_len", &MaxStringLens::topic_serial_len)
      .property("topic_elem_len", &MaxStringLens::topic_elem_len)
      .property("id_len", &MaxStringLens::id_len)
      .property("enum_len", &MaxStringLens::enum_len)
      .property("load_id_len", &MaxStringLens::load_id_len)
      .property("id_numerical_only", &MaxStringLens::id_numerical_only)
      .finish();
}

// In these names the first word is the enclosing object and the rest is the array inside it, after
// the dotted keys of VDA 5050. That is why words repeat: error_error_references limits the
// references within one error, while state_errors limits the errors within one state.
void bind_MaxArrayLens(py::module_& types) {
  MessageClass<MaxArrayLens>(types, "MaxArrayLens")
      .property("order_nodes", &MaxArrayLens::order_nodes)
      .property("order_edges", &MaxArrayLens::order_edges)
      .property("node_actions", &MaxArrayLens::node_actions)
      .property("edge_actions", &MaxArrayLens::edge_actions)
      .property("actions_actions_parameters", &MaxArrayLens::actions_actions_parameters)
      .property("instant_actions", &MaxArrayLens::instant_actions)
      .property("trajectory_knot_vector", &MaxArrayLens::trajectory_knot_vector)
      .property("trajectory_control_points", &MaxArrayLens::trajectory_control_points)
      .property("state_node_states", &MaxArrayLens::state_node_states)
      .property("state_edge_states", &MaxArrayLens::state_edge_states)
      .property("state_loads", &MaxArrayLens::state_loads)
      .property("state_action_states", &MaxArrayLens::state_action_states)
      .property("state_errors", &MaxArrayLens::state_errors)
      .property("state_information", &MaxArrayLens::state_information)
      .property("error_error_references", &MaxArrayLens::error_error_references)
      .property("information_info_references", &MaxArrayLens::information_info_references)
      .finish();
}

// The two min_ properties are lower bounds on the gap between messages, whereas
// default_state_interval is the gap normally used for states. A longer interval means fewer
// messages.
void bind_Timing(py::module_& types) {
  MessageClass<Timing>(types, "Timing")
      .property("min_order_interval", &Timing::min_order_interval)
      .property("min_state_interval", &Timing::min_state_interval)
      .property("default_state_interval", &Timing::default_state_interval)
      .property("visualization_interval", &Timing::visualization_interval)
      .finish();
}

// Bounds come in pairs for speed, height and angular speed, but acceleration and deceleration have
// a maximum only. The fields are exposed one by one, and this binder adds no rule that ties a
// minimum to its maximum.
void bind_PhysicalParameters(py::module_& types) {
  MessageClass<PhysicalParameters>(types, "PhysicalParameters")
      .property("speed_min", &PhysicalParameters::speed_min)
      .property("speed_max", &PhysicalParameters::speed_max)
      .property("acceleration_max", &PhysicalParameters::acceleration_max)
      .property("deceleration_max", &PhysicalParameters::deceleration_max)
      .property("height_min", &PhysicalParameters::height_min)
      .property("height_max", &PhysicalParameters::height_max)
      .property("width", &PhysicalParameters::width)
      .property("length", &PhysicalParameters::length)
      .property("angular_speed_min", &PhysicalParameters::angular_speed_min)
      .property("angular_speed_max", &PhysicalParameters::angular_speed_max)
      .finish();
}

}  // namespace kestrun_py
