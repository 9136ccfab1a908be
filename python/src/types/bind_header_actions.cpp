// Classes for the message header and the actions.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"
#include "timestamp_seconds.hpp"

namespace kestrun_py {

using namespace kestrun::types;

// The timestamp goes through a getter and a setter instead of a field pointer, because Python sees
// it as seconds since the epoch while the record holds a time point.
void bind_Header(py::module_& types) {
  auto get_timestamp = [](Self<Header> self) { return seconds_since_epoch(self.value().timestamp); };
  // The inverse of the getter: assigning 1.5 passes 1.5 seconds to the conversion. Both lambdas
  // must keep to the same unit, or reading a timestamp and assigning it back would shift it.
  auto set_timestamp = [](Self<Header> self, double seconds) {
    self.value().timestamp = time_point_from_seconds(seconds);
  };
  MessageClass<Header>(types, "Header")
      .property("header_id", &Header::header_id)
      .property("timestamp", get_timestamp, set_timestamp)
      .property("version", &Header::version)
      .property("manufacturer", &Header::manufacturer)
      .property("serial_number", &Header::serial_number)
      .finish();
}

// One action to be carried out; its action_id is what lets a later state report refer to it.
void bind_Action(py::module_& types) {
  MessageClass<Action>(types, "Action")
      .property("action_type", &Action::action_type)
      .property("action_id", &Action::action_id)
      .property("blocking_type", &Action::blocking_type)
      .property("action_description", &Action::action_description)
      .property("action_parameters", &Action::action_parameters)
      .finish();
}

// An action the vehicle offers, not one to run: it has no action_id, and its plural action_scopes
// and blocking_types list what is allowed where Action has a single blocking_type.
void bind_AGVAction(py::module_& types) {
  MessageClass<AGVAction>(types, "AGVAction")
      .property("action_type", &AGVAction::action_type)
      .property("action_scopes", &AGVAction::action_scopes)
      .property("action_parameters", &AGVAction::action_parameters)
      .property("result_description", &AGVAction::result_description)
      .property("action_description", &AGVAction::action_description)
      .property("blocking_types", &AGVAction::blocking_types)
      .finish();
}

}  // namespace kestrun_py
