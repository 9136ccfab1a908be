#pragma once
// An argument of a bound function taken together with the Python object it came from: the
// native object to work on, and the Python object that owns what the call hands out (the
// callables a registration lists under it, the views into a record it returns).
//
// Signatures show it as T's class; it converts as T& does (a subclass instance too), and the
// function keeps neither: `object` is borrowed from the call's arguments, so it is valid only
// during the call. Returned, it is the same Python object again.

#include <pybind11/pybind11.h>

namespace kestrun_py {

template <class T>
struct Owner {
  T* value = nullptr;
  pybind11::handle object;
};

}  // namespace kestrun_py

namespace pybind11::detail {

template <class T>
struct type_caster<kestrun_py::Owner<T>> {
  PYBIND11_TYPE_CASTER(kestrun_py::Owner<T>, make_caster<T>::name);

  bool load(handle src, bool convert) {
    make_caster<T> native;
    if (!native.load(src, convert)) return false;
    value.value = &cast_op<T&>(native);
    value.object = src;
    return true;
  }

  static handle cast(const kestrun_py::Owner<T>& owner, return_value_policy, handle) {
    return owner.object.inc_ref();
  }
};

}  // namespace pybind11::detail
