#pragma once
// The argument of `from_json`: Python data (dict, list, str, ...) converted to a JSON value.
// Signatures show it as "json". An argument that does not convert (an unsupported object, an
// int beyond 64 bits, more than max_json_depth nested lists and dicts, a container holding
// itself, an exception raised by the argument itself while it is read) simply does not match,
// so the call fails with the usual TypeError. An interruption (KeyboardInterrupt and other
// exceptions that are not an Exception) and memory exhaustion are no conversion failures: they
// propagate unchanged.

#include <cstddef>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include "kestrun/types/message_text.hpp"

namespace kestrun_py {

struct JsonArgument {
  nlohmann::json value;
};

// Far above the nesting of any protocol message, far below what exhausts the native stack; the
// same limit as for message texts read off the wire.
inline constexpr std::size_t max_json_depth = kestrun::types::max_message_depth;

// Throws on anything that does not convert; Python errors come out as py::error_already_set.
nlohmann::json to_json_value(pybind11::handle object);

// True for a Python error that stands for a failed conversion, rather than for an interruption
// or memory exhaustion that happened meanwhile.
bool is_conversion_failure(const pybind11::error_already_set& error);

}  // namespace kestrun_py

namespace pybind11::detail {

template <>
struct type_caster<kestrun_py::JsonArgument> {
  PYBIND11_TYPE_CASTER(kestrun_py::JsonArgument, const_name("json"));
  bool load(handle src, bool) {
    try {
      value.value = kestrun_py::to_json_value(src);
      return true;
    } catch (error_already_set& error) {
      if (!kestrun_py::is_conversion_failure(error)) throw;
      return false;  // the Python error is dropped with the exception
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
  }
};

}  // namespace pybind11::detail
