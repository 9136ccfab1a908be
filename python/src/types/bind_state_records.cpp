// Classes for the parts of a vehicle's state report.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"

namespace kestrun_py {

using namespace kestrun::types;

// The quoted name is what Python sees, the member pointer is what C++ reaches. Nothing ties the
// two together, so renaming a struct member leaves the Python attribute as it was, and a typo in
// the string still compiles.
void bind_ActionState(py::module_& types) {
  // The builder is a temporary that lives only to the semicolon, so finish() has to close this
  // same chain.
  MessageClass<ActionState>(types, "ActionState")
      .property("action_id", &ActionState::action_id)
      .property("action_type", &ActionState::action_type)
      .property("action_description", &ActionState::action_description)
      .property("action_status", &ActionState::action_status)
      .property("result_description", &ActionState::result_description)
      .finish();
}

void bind_BatteryState(py::module_& types) {
  MessageClass<BatteryState>(types, "BatteryState")
      .property("battery_charge", &BatteryState::battery_charge)
      .property("battery_voltage", &BatteryState::battery_voltage)
      .property("battery_health", &BatteryState::battery_health)
      .property("charging", &BatteryState::charging)
      .property("reach", &BatteryState::reach)
      .finish();
}

// Position first and the two scores last, unlike the struct's member order.
void bind_AGVPosition(py::module_& types) {
  // Each field is reached through its own member pointer, so the chain may differ from the
  // struct's order without a name reading the wrong member.
  MessageClass<AGVPosition>(types, "AGVPosition")
      .property("x", &AGVPosition::x)
      .property("y", &AGVPosition::y)
      .property("theta", &AGVPosition::theta)
      .property("position_initialized", &AGVPosition::position_initialized)
      .property("map_id", &AGVPosition::map_id)
      .property("map_description", &AGVPosition::map_description)
      .property("localization_score", &AGVPosition::localization_score)
      .property("deviation_range", &AGVPosition::deviation_range)
      .finish();
}

void bind_Velocity(py::module_& types) {
  MessageClass<Velocity>(types, "Velocity")
      .property("vx", &Velocity::vx)
      .property("vy", &Velocity::vy)
      .property("omega", &Velocity::omega)
      .finish();
}

void bind_SafetyState(py::module_& types) {
  MessageClass<SafetyState>(types, "SafetyState")
      .property("e_stop", &SafetyState::e_stop)
      .property("field_violation", &SafetyState::field_violation)
      .finish();
}

void bind_ErrorReference(py::module_& types) {
  MessageClass<ErrorReference>(types, "ErrorReference")
      .property("reference_key", &ErrorReference::reference_key)
      .property("reference_value", &ErrorReference::reference_value)
      .finish();
}

void bind_Error(py::module_& types) {
  // Where a member is a list of records, reading it builds a new Python list of views. Appending
  // to that list leaves the message unchanged, while writing through an element reaches it; to add
  // an entry, assign a whole list.
  MessageClass<Error>(types, "Error")
      .property("error_type", &Error::error_type)
      .property("error_references", &Error::error_references)
      .property("error_description", &Error::error_description)
      .property("error_level", &Error::error_level)
      .finish();
}

// Has the same two property names as ErrorReference but is a separate Python class. The message
// caster accepts only the wrapper of its own record type, so passing one for the other ends in
// TypeError.
void bind_InfoReference(py::module_& types) {
  MessageClass<InfoReference>(types, "InfoReference")
      .property("reference_key", &InfoReference::reference_key)
      .property("reference_value", &InfoReference::reference_value)
      .finish();
}

void bind_Info(py::module_& types) {
  MessageClass<Info>(types, "Info")
      .property("info_type", &Info::info_type)
      .property("info_references", &Info::info_references)
      .property("info_description", &Info::info_description)
      .property("info_level", &Info::info_level)
      .finish();
}

// When this class is registered depends on where the module entry calls the function, not on its
// place after the others here.
void bind_ActionParameter(py::module_& types) {
  MessageClass<ActionParameter>(types, "ActionParameter")
      .property("key", &ActionParameter::key)
      .property("value", &ActionParameter::value)
      .finish();
}

}  // namespace kestrun_py
