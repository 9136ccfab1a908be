// VDA5050Master. The calls that may wait for the network or for the master's own threads
// release the interpreter lock; the queries, make and the event registrations keep it, and the
// library never makes them wait for one of its threads.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <kestrun/master/vda5050_master.hpp>
#include <memory>
#include <string>

#include "binders.hpp"
#include "kept_thread_state.hpp"
#include "types/casters.hpp"

namespace kestrun_py {

namespace py = pybind11;
using kestrun::master::VDA5050Master;
namespace types = kestrun::types;

namespace {

using Release = py::call_guard<py::gil_scoped_release>;

// The message is copied while the interpreter lock is held, since another Python thread may
// change the object as soon as the lock is released; the library then reads the copy.
template <class Message, class Result>
auto with_copy(Result (VDA5050Master::*operation)(const std::string&, const std::string&, const Message&)) {
  return [operation](VDA5050Master& self, const std::string& manufacturer, const std::string& serial_number,
                     const Message& message) {
    const Message copy = message;
    py::gil_scoped_release release;
    return (self.*operation)(manufacturer, serial_number, copy);
  };
}

// "success" is True exactly when a layout was read without errors; "errors" lists the error
// messages in order.
py::dict load_layout(VDA5050Master& self, const std::string& path) {
  kestrun::layout::LayoutLoadResult result;
  {
    py::gil_scoped_release release;
    result = self.load_layout_from_config(path);
  }
  py::list errors;
  for (const auto& error : result.errors) errors.append(py::str(error.message));
  py::dict outcome;
  outcome["success"] = py::bool_(result.lif.has_value() && result.errors.empty());
  outcome["errors"] = errors;
  return outcome;
}

}  // namespace

void bind_vda5050_master(py::module_& master) {
  using M = VDA5050Master;
  using S = const std::string&;
  const auto manufacturer = py::arg("manufacturer");
  const auto serial_number = py::arg("serial_number");

  py::class_<M, std::shared_ptr<M>>(master, "VDA5050Master")
      .def_static("make", &M::make, py::arg("mqtt_client"))
      .def("connect", &M::connect, Release())
      .def("disconnect", &M::disconnect, Release())
      .def("is_connected", &M::is_connected)
      .def("get_broker_status", &M::get_broker_status, Release())
      .def("onboard_agv", py::overload_cast<S, S, std::size_t, bool>(&M::onboard_agv), manufacturer,
           serial_number, py::arg("max_queue_size") = 10, py::arg("drop_oldest") = true, Release())
      .def("onboard_agv_with_interface", py::overload_cast<S, S, S, std::size_t, bool>(&M::onboard_agv),
           py::arg("interface_name"), manufacturer, serial_number, py::arg("max_queue_size") = 10,
           py::arg("drop_oldest") = true, Release())
      .def("offboard_agv", &M::offboard_agv, manufacturer, serial_number, Release())
      .def("is_agv_onboarded", &M::is_agv_onboarded, manufacturer, serial_number)
      .def("get_agv", &M::get_agv, manufacturer, serial_number)
      .def("get_onboarded_agvs", &M::get_onboarded_agvs, Release())
      .def("cancel_pending_orders", &M::cancel_pending_orders, manufacturer, serial_number, Release())
      .def("resume_mode_cancelled_queue", &M::resume_mode_cancelled_queue, manufacturer, serial_number,
           Release())
      .def("discard_mode_cancelled_queue", &M::discard_mode_cancelled_queue, manufacturer, serial_number,
           Release())
      .def("onboard_agv_batch", &M::onboard_agv_batch, py::arg("specs"), Release())
      .def("offboard_agv_batch", &M::offboard_agv_batch, py::arg("keys"), Release())
      .def("publish_order", with_copy(&M::publish_order), manufacturer, serial_number, py::arg("order"))
      .def("assign_order", with_copy(&M::assign_order), manufacturer, serial_number, py::arg("order"))
      .def("publish_instant_actions", with_copy(&M::publish_instant_actions), manufacturer, serial_number,
           py::arg("actions"))
      .def("assign_instant_actions", with_copy(&M::assign_instant_actions), manufacturer, serial_number,
           py::arg("actions"))
      .def("load_layout_from_config", &load_layout, py::arg("path"))
      .def("on_state", keeping_thread_state(&M::on_state))
      .def("on_connection", keeping_thread_state(&M::on_connection))
      .def("on_factsheet", keeping_thread_state(&M::on_factsheet))
      .def("on_visualization", keeping_thread_state(&M::on_visualization))
      .def("on_node_reached", keeping_thread_state(&M::on_node_reached))
      .def("on_order_complete", keeping_thread_state(&M::on_order_complete))
      .def("on_order_rejected", keeping_thread_state(&M::on_order_rejected))
      .def("on_errors_appeared", keeping_thread_state(&M::on_errors_appeared))
      .def("on_errors_resolved", keeping_thread_state(&M::on_errors_resolved))
      .def("on_new_base_requested", keeping_thread_state(&M::on_new_base_requested))
      .def("on_mode_changed", keeping_thread_state(&M::on_mode_changed))
      .def("on_paused", keeping_thread_state(&M::on_paused))
      .def("on_driving", keeping_thread_state(&M::on_driving))
      .def("on_loads_changed", keeping_thread_state(&M::on_loads_changed))
      .def("on_connect", keeping_thread_state(&M::on_connect))
      .def("on_offline", keeping_thread_state(&M::on_offline))
      .def("on_connection_broken", keeping_thread_state(&M::on_connection_broken))
      .def("on_state_timeout", keeping_thread_state(&M::on_state_timeout))
      .def("on_state_resumed", keeping_thread_state(&M::on_state_resumed))
      .def("on_broker_disconnected", keeping_thread_state(&M::on_broker_disconnected))
      .def("on_broker_reconnected", keeping_thread_state(&M::on_broker_reconnected));
}

}  // namespace kestrun_py
