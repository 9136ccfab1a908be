// The `transport` sub-module: the MQTT client interface of the fleet-control libraries, open to
// Python in both directions, and the factory of the default client.
//
// A Python class derived from MqttClientInterface becomes a client that native code uses like any
// other: each virtual operation of its native object calls the Python method of the same name
// (taking the interpreter lock on whatever thread native code calls from). Handlers cross in both
// directions by pybind11's std::function conversion.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "init_check_metaclass.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "submodules.hpp"

namespace py = pybind11;

namespace kestrun_py {
namespace {

// Spelled as Python sees it: the class name appears in the pure-virtual error text.
using MqttClientInterface = kestrun::transport::MqttClientInterface;

// The trampoline: every native call looks for a Python override first. Pure operations without one
// fail with "Tried to call pure virtual function "MqttClientInterface::<name>"", after the
// interpreter lock is given back; the two callback setters fall back to discarding the handler.
class PyMqttClientInterface : public MqttClientInterface {
 public:
  using MqttClientInterface::MqttClientInterface;

  void connect() override { PYBIND11_OVERRIDE_PURE(void, MqttClientInterface, connect, ); }
  void disconnect() override { PYBIND11_OVERRIDE_PURE(void, MqttClientInterface, disconnect, ); }
  bool connected() override { PYBIND11_OVERRIDE_PURE(bool, MqttClientInterface, connected, ); }
  void publish(const std::string& topic, const std::string& message, int qos, bool retain) override {
    PYBIND11_OVERRIDE_PURE(void, MqttClientInterface, publish, topic, message, qos, retain);
  }
  void subscribe(const std::string& topic, MessageHandler handler, int qos) override {
    PYBIND11_OVERRIDE_PURE(void, MqttClientInterface, subscribe, topic, handler, qos);
  }
  void unsubscribe(const std::string& topic) override {
    PYBIND11_OVERRIDE_PURE(void, MqttClientInterface, unsubscribe, topic);
  }
  void set_will(const std::string& topic, const std::string& message, int qos, bool retain) override {
    PYBIND11_OVERRIDE_PURE(void, MqttClientInterface, set_will, topic, message, qos, retain);
  }
  void set_connection_lost_callback(ConnectionHandler handler) override {
    PYBIND11_OVERRIDE(void, MqttClientInterface, set_connection_lost_callback, handler);
  }
  void set_connected_callback(ConnectionHandler handler) override {
    PYBIND11_OVERRIDE(void, MqttClientInterface, set_connected_callback, handler);
  }
};

}  // namespace

void bind_transport_module(py::module_& root) {
  py::module_ transport = root.def_submodule("transport", "VDA5050 MQTT transport layer");

  // Shared ownership: a client handed to native code (a master control, say) lives as long as its
  // Python object or any native holder. Python methods are found through the live Python object only.
  py::class_<MqttClientInterface, PyMqttClientInterface, std::shared_ptr<MqttClientInterface>>(
      transport, "MqttClientInterface", py::metaclass(init_check_metaclass()))
      .def(py::init<>())
      .def("connect", &MqttClientInterface::connect)
      .def("disconnect", &MqttClientInterface::disconnect)
      .def("connected", &MqttClientInterface::connected)
      .def("publish", &MqttClientInterface::publish, py::arg("topic"), py::arg("message"), py::arg("qos"),
           py::arg("retain") = false)
      .def("subscribe", &MqttClientInterface::subscribe, py::arg("topic"), py::arg("handler"), py::arg("qos"))
      .def("unsubscribe", &MqttClientInterface::unsubscribe, py::arg("topic"))
      .def("set_will", &MqttClientInterface::set_will, py::arg("topic"), py::arg("message"), py::arg("qos"),
           py::arg("retain") = true)
      .def("set_connection_lost_callback", &MqttClientInterface::set_connection_lost_callback,
           py::arg("handler"))
      .def("set_connected_callback", &MqttClientInterface::set_connected_callback, py::arg("handler"));

  // The lock stays held while the client is made: the factory starts no Python work.
  transport.def("create_default_client_shared", &kestrun::transport::create_default_client_shared,
                py::arg("broker_address"), py::arg("client_id"),
                "Create a Paho-backed MQTT client shared_ptr.");
}

}  // namespace kestrun_py
