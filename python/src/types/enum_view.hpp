#pragma once
// Enum objects read from a message property are views of the member. One that lives below a
// replaceable container is tracked so that it takes its own copy of the value before the
// container frees it.

#include <memory>
#include <utility>

#include <pybind11/pybind11.h>

#include "ref.hpp"

namespace kestrun_py {

// Turns an enum view into an enum object that owns a copy of the value it refers to.
template <class E>
void make_enum_object_own_its_value(PyObject* object) {
  namespace detail = py::detail;
  auto* inst = reinterpret_cast<detail::instance*>(object);
  auto v_h = inst->get_value_and_holder(detail::get_type_info(typeid(E)));
  if (inst->owned || !v_h.value_ptr()) return;  // already detached
  auto copy = std::make_unique<E>(*v_h.template value_ptr<E>());
  detail::deregister_instance(inst, v_h.value_ptr(), v_h.type);
  v_h.value_ptr() = copy.get();
  new (std::addressof(v_h.template holder<std::unique_ptr<E>>())) std::unique_ptr<E>(std::move(copy));
  v_h.set_holder_constructed();
  inst->owned = true;
  detail::register_instance(inst, v_h.value_ptr(), v_h.type);
}

template <class E>
class EnumViewTracker final : public Dependent {
 public:
  EnumViewTracker(py::handle object, Anchors anchors) : Dependent(std::move(anchors)), object_(object) {}

  bool expired() const override { return PyWeakref_GetObject(object_.ptr()) == Py_None; }

  void detach() override {
    PyObject* object = PyWeakref_GetObject(object_.ptr());
    if (object != Py_None) make_enum_object_own_its_value<E>(object);
    anchors_.clear();
  }

 private:
  py::weakref object_;
};

}  // namespace kestrun_py
