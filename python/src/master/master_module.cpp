// The `master` sub-module.

#include <pybind11/pybind11.h>

#include "submodules.hpp"

namespace kestrun_py {

void bind_master_module(pybind11::module_& root) {
  root.def_submodule("master", "VDA5050 master fleet control API");
}

}  // namespace kestrun_py
