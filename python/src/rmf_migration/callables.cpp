#include "callables.hpp"

namespace kestrun_py {

namespace {

// "<type name>: <str(value)>", or the type name alone when the message is empty.
std::string describe(const py::error_already_set& raised) {
  try {
    std::string text = py::str(raised.type().attr("__name__"));
    if (raised.value()) {
      std::string message = py::str(raised.value());
      if (!message.empty()) text += ": " + message;
    }
    return text;
  } catch (const py::error_already_set&) {
    return "Python exception (its text could not be read)";
  }
}

}  // namespace

CallableFailure::CallableFailure(py::error_already_set&& raised)
    : py::error_already_set(std::move(raised)), text_(describe(*this)) {}

}  // namespace kestrun_py
