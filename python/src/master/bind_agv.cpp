// AGV: the master's record of one vehicle. Every method keeps the interpreter lock; each
// returns a new object.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kestrun/master/agv.hpp>
#include <memory>

#include "binders.hpp"
#include "types/casters.hpp"

namespace kestrun_py {

namespace py = pybind11;
using kestrun::master::AGV;

void bind_agv(py::module_& master) {
  py::class_<AGV, std::shared_ptr<AGV>>(master, "AGV")
      .def("get_interface_name", &AGV::get_interface_name)
      .def("get_manufacturer", &AGV::get_manufacturer)
      .def("get_serial_number", &AGV::get_serial_number)
      .def("get_agv_id", &AGV::get_agv_id)
      .def("is_connected", &AGV::is_connected)
      .def("get_connection_status", &AGV::get_connection_status)
      .def("get_operational_state", &AGV::get_operational_state)
      .def("get_last_state", &AGV::get_last_state)
      .def("get_last_connection", &AGV::get_last_connection)
      .def("get_last_factsheet", &AGV::get_last_factsheet)
      .def("get_last_visualization", &AGV::get_last_visualization)
      .def("has_active_order", &AGV::has_active_order)
      .def("active_order_id", &AGV::active_order_id)
      .def("active_order_update_id", &AGV::active_order_update_id)
      .def("is_order_complete", &AGV::is_order_complete)
      .def("get_pending_order_count", &AGV::get_pending_order_count)
      .def("get_pending_instant_actions_count", &AGV::get_pending_instant_actions_count);
}

}  // namespace kestrun_py
