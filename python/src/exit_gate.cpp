#include "exit_gate.hpp"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrun_py::exit_gate {

namespace {

namespace py = pybind11;

// How long the interpreter's end waits for calls under way: callables are meant to return
// quickly, and one that blocks for good must not keep the process from ending.
constexpr auto exit_wait = std::chrono::seconds(5);

struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
  int calls = 0;  // passes taken and not yet given back
  bool closed = false;
};

// Never destroyed: library threads may pass it while static objects are destroyed.
Gate& gate() {
  static auto* const shared = new Gate;
  return *shared;
}

void close_and_wait() {
  py::gil_scoped_release release;  // the calls under way need the lock to end
  Gate& shared = gate();
  std::unique_lock lock(shared.mutex);
  shared.closed = true;
  shared.idle.wait_for(lock, exit_wait, [&] { return shared.calls == 0; });
}

}  // namespace

Pass::Pass() {
  Gate& shared = gate();
  std::lock_guard lock(shared.mutex);
  entered_ = !shared.closed;
  if (entered_) ++shared.calls;
}

Pass::~Pass() {
  if (!entered_) return;
  Gate& shared = gate();
  std::lock_guard lock(shared.mutex);
  if (--shared.calls == 0) shared.idle.notify_all();
}

void install() { py::module_::import("atexit").attr("register")(py::cpp_function(&close_and_wait)); }

}  // namespace kestrun_py::exit_gate
