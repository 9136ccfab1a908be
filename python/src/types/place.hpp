#pragma once
// Where a property read takes its views from: the Python object that owns the storage, the
// registry of that storage's owner and the replaceable containers on the way down.

#include <memory>
#include <utility>

#include <pybind11/pybind11.h>

#include "casters.hpp"
#include "enum_view.hpp"
#include "ref.hpp"

namespace kestrun_py {

struct Place {
  py::handle owner;
  std::shared_ptr<ViewRegistry> registry;
  Anchors anchors;

  template <class T>
  static Place of(Ref<T>& ref, py::handle owner) {
    return Place{owner, ref.registry(), ref.anchors()};
  }

  // The place of the values held by the container (a vector or an optional) at `container`.
  Place below(const void* container) const {
    Place inner{owner, registry, anchors};
    inner.anchors.push_back(container);
    return inner;
  }

  // A message view of `value`, which lies in this place.
  template <class U>
  py::object view(U& value) const {
    return py::detail::adopt_wrapper(
        std::make_unique<Ref<U>>(&value, py::reinterpret_borrow<py::object>(owner), registry, anchors));
  }

  // An enum view of `value`, which lies in this place; it keeps the owner alive.
  template <class E>
  py::object view_enum(E& value) const {
    py::object object = py::cast(&value, py::return_value_policy::reference_internal, owner);
    if (!anchors.empty()) registry->adopt(std::make_unique<EnumViewTracker<E>>(object, anchors));
    return object;
  }
};

}  // namespace kestrun_py
