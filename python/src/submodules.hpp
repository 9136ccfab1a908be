#pragma once
// The binders of the five sub-modules of kestrun._tessol. Each takes the root module, creates its
// own sub-module under it and registers that sub-module's classes; the module entry calls them
// in this order.

#include <pybind11/pybind11.h>

namespace kestrun_py {

void bind_types_module(pybind11::module_& root);          // types/
void bind_client_module(pybind11::module_& root);         // client/
void bind_transport_module(pybind11::module_& root);      // transport/
void bind_master_module(pybind11::module_& root);         // master/
void bind_rmf_migration_module(pybind11::module_& root);  // rmf_migration/

}  // namespace kestrun_py
