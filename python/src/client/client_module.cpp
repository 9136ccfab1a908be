// The `client` sub-module.

#include <pybind11/pybind11.h>

#include "submodules.hpp"

namespace kestrun_py {

void bind_client_module(pybind11::module_& root) {
  root.def_submodule("client", "Native VDA5050 client API");
}

}  // namespace kestrun_py
