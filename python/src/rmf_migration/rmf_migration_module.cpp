// The `rmf_migration` sub-module.

#include <pybind11/pybind11.h>

#include "submodules.hpp"

namespace kestrun_py {

void bind_rmf_migration_module(pybind11::module_& root) {
  root.def_submodule("rmf_migration", "VDA5050 migration API");
}

}  // namespace kestrun_py
