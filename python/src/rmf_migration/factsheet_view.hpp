#pragma once
// RobotConfiguration.factsheet: None or a view of the stored factsheet that writes through and
// keeps the configuration's Python object alive, like the record properties of the message
// classes. Assigning detaches the views of the factsheet it replaces.

#include <pybind11/pybind11.h>

#include <kestrun/rmf_migration/robot_configuration.hpp>

namespace kestrun_py {

void bind_factsheet_property(pybind11::class_<kestrun::rmf_migration::RobotConfiguration>& configuration);

}  // namespace kestrun_py
