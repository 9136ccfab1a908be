#pragma once
// Reading the message lists inside the master's result records. Such a record is read-only
// from Python, so its lists never change; the views of their elements share one view tree per
// record, so that a view of a nested member taken through one element view is detached when the
// member is replaced through another view of the same element.

#include <pybind11/pybind11.h>

#include <kestrun/types/status.hpp>
#include <vector>

#include "owner_argument.hpp"  // a record argument with its Python object: Owner<T>
#include "types/casters.hpp"

namespace kestrun_py {

// A new list of views of `errors`, which lie inside the record held by `owner`.
std::vector<Typed<Ref<kestrun::types::Error>>> error_views(std::vector<kestrun::types::Error>& errors,
                                                           pybind11::handle owner);

}  // namespace kestrun_py
