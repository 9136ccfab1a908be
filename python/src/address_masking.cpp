#include "address_masking.hpp"

#include <optional>
#include <string>
#include <utility>

#include "broker_address.hpp"

namespace py = pybind11;

namespace kestrun_py {
namespace {

// The text that starts pybind11's list of the arguments of a call that matched no signature.
constexpr const char* invoked_with = "\nInvoked with: ";

// `argument` as pybind11 quotes it, and as it is to be shown: a string with the password of a
// login masked inside its quotes, anything else (bytes, a list of addresses) masked as text.
std::pair<std::string, std::string> quoted_and_shown(py::handle argument) {
  std::string quoted = py::repr(argument);
  if (py::isinstance<py::str>(argument) && quoted.size() >= 2) {
    const std::string inside = quoted.substr(1, quoted.size() - 2);
    return {quoted, quoted.front() + kestrun::transport::masked_address(inside) + quoted.back()};
  }
  std::string shown = kestrun::transport::masked_address(quoted);
  return {std::move(quoted), std::move(shown)};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// pybind11's text of `error` with the arguments masked, if it is pybind11's TypeError about them.
std::optional<std::string> masked_text(py::error_already_set& error, const py::args& args,
                                       const py::kwargs& kwargs) {
  if (!error.matches(PyExc_TypeError)) return std::nullopt;
  const py::tuple error_args = error.value().attr("args");
  if (error_args.size() != 1 || !py::isinstance<py::str>(error_args[0])) return std::nullopt;
  const std::string text = error_args[0].cast<std::string>();
  const auto list = text.find(invoked_with);
  if (list == std::string::npos) return std::nullopt;
  std::string arguments = text.substr(list);
  auto mask = [&](py::handle argument) {
    try {
      const auto [quoted, shown] = quoted_and_shown(argument);
      if (shown != quoted) replace_all(arguments, quoted, shown);
    } catch (py::error_already_set&) {
      // Its repr raises: pybind11 showed "<repr raised Error>" in its place.
    }
  };
  for (py::handle argument : args) mask(argument);
  for (auto item : kwargs) mask(item.second);
  return text.substr(0, list) + arguments;
}

}  // namespace

void mask_passwords_in_argument_errors(py::handle scope, const char* name) {
  py::object bound = py::getattr(scope, name);
  const std::string doc = py::str(bound.attr("__doc__"));
  auto call = [bound](py::args args, py::kwargs kwargs) -> py::object {
    try {
      return bound(*args, **kwargs);
    } catch (py::error_already_set& error) {
      if (const auto text = masked_text(error, args, kwargs))
        error.value().attr("args") = py::make_tuple(*text);
      throw;  // the same exception, cause and traceback
    }
  };
  // The docstring is the bound function's, signature line included, written as it was.
  py::options options;
  options.disable_function_signatures();
  py::object replacement;
  if (PyType_Check(scope.ptr())) {
    // A method gets its `self` as the first of `args`.
    replacement =
        py::cpp_function(std::move(call), py::name(name), py::is_method(scope), py::doc(doc.c_str()));
  } else {
    replacement = py::cpp_function(std::move(call), py::name(name), py::scope(scope), py::doc(doc.c_str()));
  }
  py::setattr(scope, name, replacement);
}

}  // namespace kestrun_py
