// The `transport` sub-module.

#include <pybind11/pybind11.h>

#include "submodules.hpp"

namespace kestrun_py {

void bind_transport_module(pybind11::module_& root) {
  root.def_submodule("transport", "VDA5050 MQTT transport layer");
}

}  // namespace kestrun_py
