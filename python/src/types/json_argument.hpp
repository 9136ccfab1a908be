#pragma once
// The argument of `from_json`: Python data (dict, list, str, ...) converted to a JSON value.
// Signatures show it as "json". An argument that does not convert (an unsupported object, an
// int beyond 64 bits, nesting deeper than max_depth, a container holding itself) simply does
// not match, so the call fails with the usual TypeError.

#include <cstddef>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

namespace kestrun_py {

struct JsonArgument {
  nlohmann::json value;
};

// Far above the nesting of any protocol message, far below what exhausts the native stack.
inline constexpr std::size_t max_json_depth = 256;

// Throws on anything that does not convert; Python errors come out as py::error_already_set.
nlohmann::json to_json_value(pybind11::handle object, std::size_t depth = 0);

}  // namespace kestrun_py

namespace pybind11::detail {

template <>
struct type_caster<kestrun_py::JsonArgument> {
  PYBIND11_TYPE_CASTER(kestrun_py::JsonArgument, const_name("json"));
  bool load(handle src, bool) {
    try {
      value.value = kestrun_py::to_json_value(src);
      return true;
    } catch (...) {
      return false;  // the pending Python error, if any, is dropped with the exception
    }
  }
};

}  // namespace pybind11::detail
