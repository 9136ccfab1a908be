#include "json_argument.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrun_py {

namespace py = pybind11;

namespace {

nlohmann::json integer_value(py::handle object) {
  int overflow = 0;
  const long long as_signed = PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
  if (as_signed == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0) return static_cast<std::int64_t>(as_signed);
  if (overflow > 0) {
    const unsigned long long as_unsigned = PyLong_AsUnsignedLongLong(object.ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
    return static_cast<std::uint64_t>(as_unsigned);
  }
  throw std::out_of_range("integer outside both 64-bit ranges");
}

std::string base64_text(py::handle bytes) {
  return py::module_::import("base64").attr("b64encode")(bytes).attr("decode")("utf-8").cast<std::string>();
}

}  // namespace

nlohmann::json to_json_value(py::handle object, std::size_t depth) {
  if (depth > max_json_depth) throw std::length_error("argument nested too deeply");
  if (object.is_none()) return nullptr;
  if (PyBool_Check(object.ptr())) return object.ptr() == Py_True;
  if (PyLong_Check(object.ptr())) return integer_value(object);
  if (PyFloat_Check(object.ptr())) return PyFloat_AsDouble(object.ptr());
  if (PyBytes_Check(object.ptr())) return base64_text(object);
  if (PyUnicode_Check(object.ptr())) return object.cast<std::string>();
  if (PyList_Check(object.ptr()) || PyTuple_Check(object.ptr())) {
    auto array = nlohmann::json::array();
    for (py::handle element : object) array.push_back(to_json_value(element, depth + 1));
    return array;
  }
  if (PyDict_Check(object.ptr())) {
    auto result = nlohmann::json::object();
    for (py::handle key : object) {
      // The value first, then the key's text, as a later duplicate text replaces an earlier one.
      nlohmann::json value = to_json_value(object[key], depth + 1);
      result[py::str(key).cast<std::string>()] = std::move(value);
    }
    return result;
  }
  throw std::invalid_argument("no JSON form for this object");
}

}  // namespace kestrun_py
