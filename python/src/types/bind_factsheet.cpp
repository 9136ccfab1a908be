// Classes for the factsheet's blocks and the factsheet message.

#include <kestrun/types.hpp>

#include "binders.hpp"
#include "recipe.hpp"

namespace kestrun_py {

using namespace kestrun::types;

// Each property pairs a Python name, given as text, with a pointer to the C++ field. Renaming the
// field breaks the build here, while a changed text still compiles and alters what Python code has
// to write.
void bind_TypeSpecification(py::module_& types) {
  MessageClass<TypeSpecification>(types, "TypeSpecification")
      .property("series_name", &TypeSpecification::series_name)
      .property("agv_kinematic", &TypeSpecification::agv_kinematic)
      .property("agv_class", &TypeSpecification::agv_class)
      .property("max_load_mass", &TypeSpecification::max_load_mass)
      .property("localization_types", &TypeSpecification::localization_types)
      .property("navigation_types", &TypeSpecification::navigation_types)
      .property("series_description", &TypeSpecification::series_description)
      .finish();
}

// Groups three records whose own binders, for MaxStringLens, MaxArrayLens and Timing, are in
// bind_factsheet_records.cpp; a new limit goes there, not here.
void bind_ProtocolLimits(py::module_& types) {
  MessageClass<ProtocolLimits>(types, "ProtocolLimits")
      .property("max_string_lens", &ProtocolLimits::max_string_lens)
      .property("max_array_lens", &ProtocolLimits::max_array_lens)
      .property("timing", &ProtocolLimits::timing)
      .finish();
}

// The entries of these two lists have their classes elsewhere: OptionalParameter in
// bind_geometry.cpp and AGVAction in bind_header_actions.cpp.
void bind_ProtocolFeatures(py::module_& types) {
  MessageClass<ProtocolFeatures>(types, "ProtocolFeatures")
      .property("optional_parameters", &ProtocolFeatures::optional_parameters)
      .property("agv_actions", &ProtocolFeatures::agv_actions)
      .finish();
}

// A header plus seven blocks. Besides those bound above, PhysicalParameters is in
// bind_factsheet_records.cpp, and AGVGeometry and LoadSpecification are in bind_geometry.cpp.
void bind_Factsheet(py::module_& types) {
  MessageClass<Factsheet>(types, "Factsheet")
      .property("header", &Factsheet::header)
      .property("type_specification", &Factsheet::type_specification)
      .property("physical_parameters", &Factsheet::physical_parameters)
      .property("protocol_limits", &Factsheet::protocol_limits)
      .property("protocol_features", &Factsheet::protocol_features)
      .property("agv_geometry", &Factsheet::agv_geometry)
      .property("load_specification", &Factsheet::load_specification)
      .property("localization_parameters", &Factsheet::localization_parameters)
      .finish();
}

}  // namespace kestrun_py
