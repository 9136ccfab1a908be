// Classes for the factsheet's vehicle geometry, load handling and protocol parameters.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"

namespace kestrun_py {

using namespace kestrun::types;

// The support property tells how far the vehicle handles the named parameter; the members of the
// Support enum are registered in bind_enums.cpp.
void bind_OptionalParameter(py::module_& types) {
  MessageClass<OptionalParameter>(types, "OptionalParameter")
      .property("parameter", &OptionalParameter::parameter)
      .property("support", &OptionalParameter::support)
      .property("description", &OptionalParameter::description)
      .finish();
}

// Here set is the name of the envelope curve, not a collection or a setter. It shares its spelling
// with a Python builtin but hides nothing, since it is reached only as an attribute.
void bind_Envelope2d(py::module_& types) {
  MessageClass<Envelope2d>(types, "Envelope2d")
      .property("set", &Envelope2d::set)
      .property("polygon_points", &Envelope2d::polygon_points)
      .property("description", &Envelope2d::description)
      .finish();
}

// The shape can be carried in the message through data or referred to through url; format tells
// the reader how to interpret it. It has no polygon_points, which belong to the flat Envelope2d.
void bind_Envelope3d(py::module_& types) {
  MessageClass<Envelope3d>(types, "Envelope3d")
      .property("set", &Envelope3d::set)
      .property("format", &Envelope3d::format)
      .property("data", &Envelope3d::data)
      .property("url", &Envelope3d::url)
      .property("description", &Envelope3d::description)
      .finish();
}

// Describes a kind of load the vehicle can handle, not a load on board, which is Load in
// bind_paths_loads.cpp. The limits hold for this set alone, so a vehicle can, for example, have a
// lower agv_speed_limit with one load type than with another.
void bind_LoadSet(py::module_& types) {
  MessageClass<LoadSet>(types, "LoadSet")
      .property("set_name", &LoadSet::set_name)
      .property("load_type", &LoadSet::load_type)
      .property("load_positions", &LoadSet::load_positions)
      .property("bounding_box_reference", &LoadSet::bounding_box_reference)
      .property("load_dimensions", &LoadSet::load_dimensions)
      .property("max_weight", &LoadSet::max_weight)
      .property("min_load_handling_height", &LoadSet::min_load_handling_height)
      .property("max_load_handling_height", &LoadSet::max_load_handling_height)
      .property("min_load_handling_depth", &LoadSet::min_load_handling_depth)
      .property("max_load_handling_depth", &LoadSet::max_load_handling_depth)
      .property("min_load_handling_tilt", &LoadSet::min_load_handling_tilt)
      .property("max_load_handling_tilt", &LoadSet::max_load_handling_tilt)
      .property("agv_speed_limit", &LoadSet::agv_speed_limit)
      .property("agv_acceleration_limit", &LoadSet::agv_acceleration_limit)
      .property("agv_deceleration_limit", &LoadSet::agv_deceleration_limit)
      .property("pick_time", &LoadSet::pick_time)
      .property("drop_time", &LoadSet::drop_time)
      .property("description", &LoadSet::description)
      .finish();
}

// load_positions appears at two levels: here it lists the positions the vehicle has, while in each
// LoadSet it names those to which that set applies.
void bind_LoadSpecification(py::module_& types) {
  MessageClass<LoadSpecification>(types, "LoadSpecification")
      .property("load_positions", &LoadSpecification::load_positions)
      .property("load_sets", &LoadSpecification::load_sets)
      .finish();
}

// Driven and steered are separate properties because a wheel can be either, both or neither; a
// plain caster is not driven. The type is one of the WheelDefinitionType members from
// bind_enums.cpp, and position is a Position record.
void bind_WheelDefinition(py::module_& types) {
  MessageClass<WheelDefinition>(types, "WheelDefinition")
      .property("type", &WheelDefinition::type)
      .property("is_active_driven", &WheelDefinition::is_active_driven)
      .property("is_active_steered", &WheelDefinition::is_active_steered)
      .property("position", &WheelDefinition::position)
      .property("diameter", &WheelDefinition::diameter)
      .property("width", &WheelDefinition::width)
      .property("center_displacement", &WheelDefinition::center_displacement)
      .property("constraints", &WheelDefinition::constraints)
      .finish();
}

// Flat and solid envelopes are kept in separate lists because their entries are different classes,
// Envelope2d and Envelope3d, with different properties.
void bind_AGVGeometry(py::module_& types) {
  MessageClass<AGVGeometry>(types, "AGVGeometry")
      .property("wheel_definitions", &AGVGeometry::wheel_definitions)
      .property("envelopes2d", &AGVGeometry::envelopes2d)
      .property("envelopes3d", &AGVGeometry::envelopes3d)
      .finish();
}

}  // namespace kestrun_py
