#pragma once
// Registration of the `master` sub-module's classes, in the order the sub-module binder calls
// them: enums, then records, then the two service classes, so that every signature names the
// Python classes of the types it mentions.

#include <pybind11/pybind11.h>

namespace kestrun_py {

void bind_master_enums(pybind11::module_& master);
void bind_master_records(pybind11::module_& master);
void bind_agv(pybind11::module_& master);
void bind_vda5050_master(pybind11::module_& master);

}  // namespace kestrun_py
