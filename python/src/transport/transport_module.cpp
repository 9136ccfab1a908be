// The `transport` sub-module: the MQTT client interface of the fleet-control libraries, open to
// Python in both directions, and the factory of the default client.
//
// A Python class derived from MqttClientInterface becomes a client that native code uses like any
// other: each virtual operation of its native object calls the Python method of the same name
// (taking the interpreter lock on whatever thread native code calls from). Handlers cross in both
// directions: a native handler reaches Python as a callable; a Python callable given to a native
// client is listed under the client's Python object, which reports it to the garbage collector
// (master/callable_slots.hpp), so that a handler referring back to its client does not keep
// the client and its threads alive for ever.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "address_masking.hpp"
#include "init_check_metaclass.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "master/callable_slots.hpp"
#include "master/interruptible_call.hpp"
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

// A native client connects and disconnects on a thread of its own while the caller waits with
// the interpreter lock held and Ctrl-C interrupts the wait (an interrupted connect is followed
// by a disconnect; see interruptible_call.hpp). The lock may stay held because a native client
// never takes it there: its handlers run on its dispatcher. A Python client's own methods run
// directly.
bool is_python_client(const MqttClientInterface& client) {
  return dynamic_cast<const PyMqttClientInterface*>(&client) != nullptr;
}

void connect(const std::shared_ptr<MqttClientInterface>& self) {
  if (is_python_client(*self)) return self->connect();
  interruptible::run(
      self.get(), interruptible::Lock::keep, [self] { self->connect(); }, [self] { self->disconnect(); });
}

void disconnect(const std::shared_ptr<MqttClientInterface>& self) {
  if (is_python_client(*self)) return self->disconnect();
  interruptible::run(self.get(), interruptible::Lock::keep, [self] { self->disconnect(); });
}

using MessageArgument = HandlerArgument<void(const std::string&, const std::string&)>;
using ConnectionArgument = HandlerArgument<void(const std::string&)>;

// Hands the client a handler over `handler` (an empty one for None) and, once the client has
// taken it, lists the callable under the client's Python object as `key`.
template <class... Args, class Register>
void register_handler(py::handle self, const std::string& key, HandlerArgument<void(Args...)> handler,
                      Register&& give) {
  std::function<void(Args...)> native;
  std::shared_ptr<CallableCell> cell;
  if (handler.callable) {
    cell = std::make_shared<CallableCell>(std::move(handler.callable));
    native = native_handler<Args...>(cell);
  }
  give(std::move(native));
  if (cell) {
    callable_slots::list(self, key, std::move(cell));
  } else {
    callable_slots::forget(self, key);
  }
}

std::string subscription_key(const std::string& topic) { return "subscribe " + topic; }

void subscribe(Owner<MqttClientInterface> self, const std::string& topic, MessageArgument handler, int qos) {
  MqttClientInterface& client = *self.value;
  register_handler(
      self.object, subscription_key(topic), std::move(handler),
      [&](MqttClientInterface::MessageHandler native) { client.subscribe(topic, std::move(native), qos); });
}

void unsubscribe(Owner<MqttClientInterface> self, const std::string& topic) {
  self.value->unsubscribe(topic);
  callable_slots::forget(self.object, subscription_key(topic));
}

void set_connection_lost_callback(Owner<MqttClientInterface> self, ConnectionArgument handler) {
  MqttClientInterface& client = *self.value;
  register_handler(self.object, "set_connection_lost_callback", std::move(handler),
                   [&](MqttClientInterface::ConnectionHandler native) {
                     client.set_connection_lost_callback(std::move(native));
                   });
}

void set_connected_callback(Owner<MqttClientInterface> self, ConnectionArgument handler) {
  MqttClientInterface& client = *self.value;
  register_handler(self.object, "set_connected_callback", std::move(handler),
                   [&](MqttClientInterface::ConnectionHandler native) {
                     client.set_connected_callback(std::move(native));
                   });
}

}  // namespace

void bind_transport_module(py::module_& root) {
  py::module_ transport = root.def_submodule("transport", "VDA5050 MQTT transport layer");

  // Shared ownership: a client handed to native code (a master control, say) lives as long as its
  // Python object or any native holder. Python methods are found through the live Python object only.
  py::class_<MqttClientInterface, PyMqttClientInterface, std::shared_ptr<MqttClientInterface>>(
      transport, "MqttClientInterface", py::metaclass(init_check_metaclass()),
      py::custom_type_setup(callable_slots::make_owner_class))
      .def(py::init<>())
      .def("connect", &connect)
      .def("disconnect", &disconnect)
      .def("connected", &MqttClientInterface::connected)
      .def("publish", &MqttClientInterface::publish, py::arg("topic"), py::arg("message"), py::arg("qos"),
           py::arg("retain") = false)
      .def("subscribe", &subscribe, py::arg("topic"), py::arg("handler"), py::arg("qos"))
      .def("unsubscribe", &unsubscribe, py::arg("topic"))
      .def("set_will", &MqttClientInterface::set_will, py::arg("topic"), py::arg("message"), py::arg("qos"),
           py::arg("retain") = true)
      .def("set_connection_lost_callback", &set_connection_lost_callback, py::arg("handler"))
      .def("set_connected_callback", &set_connected_callback, py::arg("handler"));

  // The lock stays held while the client is made: the factory starts no Python work.
  transport.def("create_default_client_shared", &kestrun::transport::create_default_client_shared,
                py::arg("broker_address"), py::arg("client_id"),
                "Create a Paho-backed MQTT client shared_ptr.");
  mask_passwords_in_argument_errors(transport, "create_default_client_shared");
}

}  // namespace kestrun_py
