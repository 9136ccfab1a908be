#pragma once
// Python callables that native objects call, kept where the garbage collector sees them.
//
// A handler that native code stores (an event handler of the master, a message handler of an
// MQTT client) is a std::function over a CallableCell, and the cell is also listed under the
// Python object through which it was registered (its owner). The owner's class reports the
// listed callables to the collector and drops them when the collector breaks a cycle, so that a
// callable referring back to its owner (a handler that calls its own master) no longer keeps
// the owner, its native object and its threads alive for ever. A dropped callable leaves its
// native handler calling nothing.
//
// A cell may be listed under several owners (a robot's callables under its handle, its fleet
// and the migration adapter, which all keep the robot), each holding a reference of its own that
// it reports. The callables live as long as their last owner: when it is collected or freed,
// they are dropped, also from the native handlers that outlive it (a master's handlers of an
// event under way, a client that a master still holds). Handing them over to those handlers
// instead would be unsound: when the collector frees a cycle, the objects in it may be cleared
// before the owner is freed, and a cleared function must never be called again.
//
// Threads: a cell's callable is read, replaced and dropped only with the interpreter lock held;
// the native handler takes the lock to call it. Copying a native handler copies a shared
// pointer and takes no lock.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "exit_gate.hpp"
#include "owner_argument.hpp"  // the `self` of a registration: Owner<T>

namespace kestrun_py {

namespace py = pybind11;

class CallableCell {
 public:
  // Needs the lock.
  explicit CallableCell(py::object callable) : callable_(callable.release().ptr()) {}
  CallableCell(const CallableCell&) = delete;
  CallableCell& operator=(const CallableCell&) = delete;
  // May run on any thread: takes the lock if no owner ever took the callable over.
  ~CallableCell();

  // The callable, or a null object once its last owner let it go. Needs the lock.
  py::object callable() const { return py::reinterpret_borrow<py::object>(callable_); }

 private:
  friend struct CellAccess;  // the listings, in callable_slots.cpp

  PyObject* callable_;  // held by the listings, or by the cell itself until the first one
  bool owned_ = true;   // the cell holds the reference itself
  int listings_ = 0;    // owners that list the cell, each with a reference of its own
};

// The native handler over a cell: takes the lock, calls the callable (if not dropped, and unless
// the interpreter is ending: exit_gate.hpp) with the arguments converted as pybind11 converts them,
// and lets a Python exception leave as pybind11's error_already_set.
template <class... Args>
std::function<void(Args...)> native_handler(std::shared_ptr<CallableCell> cell) {
  return [cell = std::move(cell)](Args... args) {
    const exit_gate::Pass pass;  // given back after the lock
    if (!pass) return;
    py::gil_scoped_acquire gil;
    const py::object callable = cell->callable();
    if (callable) callable(std::forward<Args>(args)...);
  };
}

// The callables listed under each owner. Every function needs the lock.
namespace callable_slots {

// Lists `cell` under `owner` as `key`, replacing what was listed there.
void list(py::handle owner, const std::string& key, std::shared_ptr<CallableCell> cell);
// Unlists what `owner` has under `key`; native handlers keep calling it while they hold it.
void forget(py::handle owner, const std::string& key);

// For py::custom_type_setup of a pybind11 class whose objects own callables: makes its objects
// collectable, reporting and dropping their listed callables, and unlists them when freed.
void make_owner_class(PyHeapTypeObject* heap_type);

}  // namespace callable_slots

// A callable argument of a registration (or None), taken without converting it, and named in
// signatures as pybind11 names a std::function argument.
template <class Signature>
struct HandlerArgument;

template <class... Args>
struct HandlerArgument<void(Args...)> {
  py::object callable;  // null for None
};

}  // namespace kestrun_py

namespace pybind11::detail {

template <class... Args>
struct type_caster<kestrun_py::HandlerArgument<void(Args...)>> {
  PYBIND11_TYPE_CASTER(kestrun_py::HandlerArgument<void(Args...)>, const_name("Callable[[") +
                                                                       concat(make_caster<Args>::name...) +
                                                                       const_name("], None]"));

  bool load(handle src, bool convert) {
    if (src.is_none()) {
      value.callable = object();
      return convert;  // as pybind11 takes None for a std::function
    }
    if (!PyCallable_Check(src.ptr())) return false;
    value.callable = reinterpret_borrow<object>(src);
    return true;
  }
};

}  // namespace pybind11::detail
