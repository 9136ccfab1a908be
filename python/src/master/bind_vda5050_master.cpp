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
#include "callable_slots.hpp"
#include "interruptible_call.hpp"
#include "kept_thread_state.hpp"
#include "onboard_spec_caster.hpp"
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

// Connecting and disconnecting wait for the network and the event thread, without the
// interpreter lock; Ctrl-C interrupts them, and an interrupted connect is followed by a
// disconnect (interruptible_call.hpp).
void connect(const std::shared_ptr<VDA5050Master>& self) {
  interruptible::run(
      self.get(), interruptible::Lock::release, [self] { self->connect(); }, [self] { self->disconnect(); });
}

void disconnect(const std::shared_ptr<VDA5050Master>& self) {
  interruptible::run(self.get(), interruptible::Lock::release, [self] { self->disconnect(); });
}

// An event registration: the callable is listed under the master's Python object, which reports
// it to the garbage collector, and the master gets a handler that calls it; None clears it.
template <class... Args>
auto registration(void (VDA5050Master::*setter)(VDA5050Master::Handler<Args...>), const char* event) {
  return [setter, event](Owner<VDA5050Master> self, HandlerArgument<void(Args...)> handler) {
    VDA5050Master::Handler<Args...> native;
    if (handler.callable) {
      auto cell = std::make_shared<CallableCell>(std::move(handler.callable));
      native = with_kept_thread_state(native_handler<Args...>(cell));
      callable_slots::list(self.object, event, std::move(cell));
    } else {
      callable_slots::forget(self.object, event);
    }
    (self.value->*setter)(std::move(native));
  };
}

}  // namespace

void bind_vda5050_master(py::module_& master) {
  using M = VDA5050Master;
  using S = const std::string&;
  const auto manufacturer = py::arg("manufacturer");
  const auto serial_number = py::arg("serial_number");

  py::class_<M, std::shared_ptr<M>>(master, "VDA5050Master",
                                    py::custom_type_setup(callable_slots::make_owner_class))
      .def_static("make", &M::make, py::arg("mqtt_client"))
      .def("connect", &connect)
      .def("disconnect", &disconnect)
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
      .def("on_state", registration(&M::on_state, "on_state"))
      .def("on_connection", registration(&M::on_connection, "on_connection"))
      .def("on_factsheet", registration(&M::on_factsheet, "on_factsheet"))
      .def("on_visualization", registration(&M::on_visualization, "on_visualization"))
      .def("on_node_reached", registration(&M::on_node_reached, "on_node_reached"))
      .def("on_order_complete", registration(&M::on_order_complete, "on_order_complete"))
      .def("on_order_rejected", registration(&M::on_order_rejected, "on_order_rejected"))
      .def("on_errors_appeared", registration(&M::on_errors_appeared, "on_errors_appeared"))
      .def("on_errors_resolved", registration(&M::on_errors_resolved, "on_errors_resolved"))
      .def("on_new_base_requested", registration(&M::on_new_base_requested, "on_new_base_requested"))
      .def("on_mode_changed", registration(&M::on_mode_changed, "on_mode_changed"))
      .def("on_paused", registration(&M::on_paused, "on_paused"))
      .def("on_driving", registration(&M::on_driving, "on_driving"))
      .def("on_loads_changed", registration(&M::on_loads_changed, "on_loads_changed"))
      .def("on_connect", registration(&M::on_connect, "on_connect"))
      .def("on_offline", registration(&M::on_offline, "on_offline"))
      .def("on_connection_broken", registration(&M::on_connection_broken, "on_connection_broken"))
      .def("on_state_timeout", registration(&M::on_state_timeout, "on_state_timeout"))
      .def("on_state_resumed", registration(&M::on_state_resumed, "on_state_resumed"))
      .def("on_broker_disconnected", registration(&M::on_broker_disconnected, "on_broker_disconnected"))
      .def("on_broker_reconnected", registration(&M::on_broker_reconnected, "on_broker_reconnected"));
}

}  // namespace kestrun_py
