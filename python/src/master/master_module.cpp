// The `master` sub-module: the fleet master control of libkestrun_master.

#include <pybind11/pybind11.h>

#include "binders.hpp"
#include "submodules.hpp"

namespace kestrun_py {

void bind_master_module(pybind11::module_& root) {
  pybind11::module_ master = root.def_submodule("master", "VDA5050 master fleet control API");
  bind_master_enums(master);
  bind_master_records(master);
  bind_agv(master);
  bind_vda5050_master(master);
}

}  // namespace kestrun_py
