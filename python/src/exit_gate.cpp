#include "exit_gate.hpp"

#include <pybind11/pybind11.h>

#include <chrono>

namespace kestrun_py::exit_gate {

namespace {

namespace py = pybind11;

// How long the interpreter's end waits for calls under way: callables are meant to return
// quickly, and one that blocks for good must not keep the process from ending.
constexpr auto exit_wait = std::chrono::seconds(5);

// Never destroyed: library threads may pass it while static objects are destroyed.
kestrun::transport::CallbackGate& gate() {
  static auto* const shared = new kestrun::transport::CallbackGate;
  return *shared;
}

void close_and_wait() {
  py::gil_scoped_release release;  // the calls under way need the lock to end
  (void)gate().close_and_wait_for(exit_wait);
}

}  // namespace

Pass::Pass() : kestrun::transport::CallbackGate::Pass(gate()) {}

void install() { py::module_::import("atexit").attr("register")(py::cpp_function(&close_and_wait)); }

}  // namespace kestrun_py::exit_gate
