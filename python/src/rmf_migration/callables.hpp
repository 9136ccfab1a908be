#pragma once
// How the robot callbacks cross between Python and the migration layer.
//
// A Python callable becomes a std::function holding a PythonCallable: each call takes the
// interpreter lock (on whatever thread the vehicle-side library runs it), converts the
// arguments into new Python objects and calls the callable positionally; copying and
// destroying it take the lock too. A Python exception leaves the call as a CallableFailure:
// still pybind11's error_already_set, so Python code that called through the wrapper sees the
// original exception, but with a what() that is just "<type>: <message>", readable without
// the lock, for the failure report of the request. None becomes an empty function; an empty
// function reads back as None, any other as a new callable that calls the stored function.
//
// The robot callbacks run on the vehicle adapters' worker threads, which CPython does not know:
// each such thread keeps the Python thread state of its first call (kept_thread_state.hpp), taken
// only once the exit gate has let the call through, instead of making and dropping one per call.

#include <pybind11/pybind11.h>

#include <functional>
#include <kestrun/rmf_migration/activity_identifier.hpp>
#include <kestrun/rmf_migration/command_execution.hpp>
#include <kestrun/rmf_migration/destination.hpp>
#include <kestrun/rmf_migration/robot_callbacks.hpp>
#include <memory>
#include <pybind11_json/pybind11_json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "exit_gate.hpp"
#include "master/callable_slots.hpp"
#include "master/kept_thread_state.hpp"

namespace kestrun_py {

namespace py = pybind11;

// Why a callback is not called once the interpreter has started to end (exit_gate.hpp).
inline constexpr const char* interpreter_ending = "the Python interpreter is ending";

// True while the interpreter shuts down: a thread that takes the lock then never returns.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

class CallableFailure : public py::error_already_set {
 public:
  // Needs the interpreter lock.
  explicit CallableFailure(py::error_already_set&& raised);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

template <class Signature>
class PythonCallable;

template <class... Args>
class PythonCallable<void(Args...)> {
 public:
  // Needs the interpreter lock.
  explicit PythonCallable(py::object callable) : callable_(std::move(callable)) {}

  PythonCallable(const PythonCallable& other) {
    py::gil_scoped_acquire gil;
    callable_ = other.callable_;
  }
  PythonCallable(PythonCallable&& other) noexcept = default;
  PythonCallable& operator=(const PythonCallable&) = delete;
  PythonCallable& operator=(PythonCallable&&) = delete;

  ~PythonCallable() {
    if (!callable_) return;
    if (!PyGILState_Check() && interpreter_finalizing()) {
      callable_.release();  // the reference is left to the dying interpreter
      return;
    }
    py::gil_scoped_acquire gil;
    callable_ = py::object();
  }

  // The callable, for the garbage collector; needs the lock.
  PyObject* borrowed() const { return callable_.ptr(); }

  void operator()(Args... args) const {
    const exit_gate::Pass pass;  // given back after the lock
    if (!pass) throw std::runtime_error(interpreter_ending);
    keep_python_thread_state();
    py::gil_scoped_acquire gil;
    try {
      callable_(std::move(args)...);
    } catch (py::error_already_set& raised) {
      throw CallableFailure(std::move(raised));
    }
  }

 private:
  py::object callable_;
};

// A robot's callback as the fleet keeps it: over a cell that the Python objects keeping the robot
// list (master/callable_slots.hpp), so that a callable referring back to one of them (its robot
// handle, its fleet, the adapter) does not keep them all alive for ever. Fails like
// PythonCallable; once the last of them is gone, it fails for want of a callable.
template <class Signature>
class CellCallable;

template <class... Args>
class CellCallable<void(Args...)> {
 public:
  explicit CellCallable(std::shared_ptr<CallableCell> cell) : cell_(std::move(cell)) {}

  void operator()(Args... args) const {
    const exit_gate::Pass pass;  // given back after the lock
    if (!pass) throw std::runtime_error(interpreter_ending);
    keep_python_thread_state();
    py::gil_scoped_acquire gil;
    const py::object callable = cell_->callable();
    if (!callable) throw std::runtime_error("its Python callable was released with the robot's handles");
    try {
      callable(std::move(args)...);
    } catch (py::error_already_set& raised) {
      throw CallableFailure(std::move(raised));
    }
  }

 private:
  std::shared_ptr<CallableCell> cell_;
};

// For py::custom_type_setup of RobotCallbacks: its objects report their Python callables to the
// garbage collector and drop them to break a cycle (a callable that refers back to its
// RobotCallbacks object).
void make_robot_callbacks_collectable(PyHeapTypeObject* heap_type);

}  // namespace kestrun_py

namespace pybind11::detail {

// ActivityIdentifier objects are held as std::shared_ptr<ActivityIdentifier>; the layer hands
// them out as pointers to const. Python has no way to change one, so the constness is restored
// on the way in and dropped on the way out.
template <>
struct type_caster<kestrun::rmf_migration::ActivityIdentifierPtr> {
  using Identifier = kestrun::rmf_migration::ActivityIdentifier;
  PYBIND11_TYPE_CASTER(kestrun::rmf_migration::ActivityIdentifierPtr, make_caster<Identifier>::name);

  bool load(handle src, bool convert) {
    copyable_holder_caster<Identifier, std::shared_ptr<Identifier>> holder;
    if (!holder.load(src, convert)) return false;
    value = static_cast<std::shared_ptr<Identifier>>(holder);
    return true;
  }
  static handle cast(const kestrun::rmf_migration::ActivityIdentifierPtr& identifier, return_value_policy,
                     handle) {
    return make_caster<std::shared_ptr<Identifier>>::cast(std::const_pointer_cast<Identifier>(identifier),
                                                          return_value_policy::take_ownership, handle());
  }
};

template <class Signature>
struct callback_caster;

template <class... Args>
struct callback_caster<void(Args...)> {
  using Function = std::function<void(Args...)>;
  PYBIND11_TYPE_CASTER(Function, const_name("Callable[[") + concat(make_caster<Args>::name...) +
                                     const_name("], None]"));

  bool load(handle src, bool convert) {
    if (src.is_none()) return convert;  // an empty function, as pybind11 does for None
    if (!PyCallable_Check(src.ptr())) return false;
    value = kestrun_py::PythonCallable<void(Args...)>(reinterpret_borrow<object>(src));
    return true;
  }
  static handle cast(const Function& function, return_value_policy policy, handle) {
    if (!function) return none().release();
    return cpp_function(function, policy).release();
  }
};

template <>
struct type_caster<kestrun::rmf_migration::RobotCallbacks::Navigate>
    : callback_caster<void(kestrun::rmf_migration::Destination, kestrun::rmf_migration::CommandExecution)> {};
template <>
struct type_caster<kestrun::rmf_migration::RobotCallbacks::Stop>
    : callback_caster<void(kestrun::rmf_migration::ActivityIdentifierPtr)> {};
template <>
struct type_caster<kestrun::rmf_migration::RobotCallbacks::ActionExecutor>
    : callback_caster<void(std::string, nlohmann::json, kestrun::rmf_migration::CommandExecution)> {};

}  // namespace pybind11::detail
