#pragma once
// Reading the message lists inside the master's result records. Such a record is read-only
// from Python, so its lists never change; the views of their elements share one view tree per
// record, so that a view of a nested member taken through one element view is detached when the
// member is replaced through another view of the same element.

#include <pybind11/pybind11.h>

#include <kestrun/types/status.hpp>
#include <vector>

#include "types/casters.hpp"

namespace kestrun_py {

// A record argument together with its Python object (the owner of views into it). Signatures
// show it as the record's class.
template <class T>
struct Owner {
  T* value = nullptr;
  pybind11::handle object;
};

// A new list of views of `errors`, which lie inside the record held by `owner`.
std::vector<Typed<Ref<kestrun::types::Error>>> error_views(std::vector<kestrun::types::Error>& errors,
                                                           pybind11::handle owner);

}  // namespace kestrun_py

namespace pybind11::detail {

template <class T>
struct type_caster<kestrun_py::Owner<T>> {
  PYBIND11_TYPE_CASTER(kestrun_py::Owner<T>, make_caster<T>::name);
  bool load(handle src, bool convert) {
    make_caster<T> inner;
    if (!inner.load(src, convert)) return false;
    value.value = &cast_op<T&>(inner);
    value.object = src;
    return true;
  }
  static handle cast(const kestrun_py::Owner<T>& owner, return_value_policy, handle) {
    return owner.object.inc_ref();
  }
};

}  // namespace pybind11::detail
