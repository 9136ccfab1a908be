#include "json_argument.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun_py {

namespace py = pybind11;

namespace {

nlohmann::json integer_value(PyObject* object) {
  int overflow = 0;
  const long long as_signed = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (as_signed == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0) return static_cast<std::int64_t>(as_signed);
  if (overflow > 0) {
    const unsigned long long as_unsigned = PyLong_AsUnsignedLongLong(object);
    if (PyErr_Occurred()) throw py::error_already_set();
    return static_cast<std::uint64_t>(as_unsigned);
  }
  throw std::out_of_range("integer outside both 64-bit ranges");
}

// RFC 4648 Base64 with the standard alphabet, padded with '='.
std::string base64_text(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto chunk = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(alphabet[(chunk >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t chunk = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) chunk |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text.push_back(alphabet[(chunk >> 18) & 63]);
    text.push_back(alphabet[(chunk >> 12) & 63]);
    text.push_back(rest == 2 ? alphabet[(chunk >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::string utf8_text(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);  // fails for a lone surrogate
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

// str(key) for a dict key, as UTF-8.
std::string key_text(PyObject* key) {
  if (PyUnicode_CheckExact(key)) return utf8_text(key);
  const py::str text{py::handle(key)};  // may run the key's __str__
  return utf8_text(text.ptr());
}

// `depth` counts the lists and dicts around `object`.
nlohmann::json convert(PyObject* object, std::size_t depth) {
  if (object == Py_None) return nullptr;
  if (PyBool_Check(object)) return object == Py_True;
  if (PyLong_Check(object)) return integer_value(object);
  if (PyFloat_Check(object)) return PyFloat_AsDouble(object);
  if (PyBytes_Check(object)) {
    return base64_text(
        std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))));
  }
  if (PyUnicode_Check(object)) return utf8_text(object);

  const bool sequence = PyList_Check(object) || PyTuple_Check(object);
  if (!sequence && !PyDict_Check(object)) throw std::invalid_argument("no JSON form for this object");
  if (depth >= max_json_depth) throw std::length_error("argument nested too deeply");

  if (PyTuple_Check(object)) {
    auto array = nlohmann::json::array();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i) {
      array.push_back(convert(PyTuple_GET_ITEM(object, i), depth + 1));
    }
    return array;
  }
  if (PyList_Check(object)) {
    // Converting an element may run Python code (a key's __str__) that changes the list, so
    // every element is held while it converts and the length is read anew each time.
    auto array = nlohmann::json::array();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i) {
      const auto element = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(object, i));
      array.push_back(convert(element.ptr(), depth + 1));
    }
    return array;
  }
  auto result = nlohmann::json::object();
  if (PyDict_CheckExact(object)) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &value)) {
      const auto held_key = py::reinterpret_borrow<py::object>(key);
      const auto held_value = py::reinterpret_borrow<py::object>(value);
      // The value first, then the key's text, as a later duplicate text replaces an earlier one.
      nlohmann::json converted = convert(held_value.ptr(), depth + 1);
      result[key_text(held_key.ptr())] = std::move(converted);
    }
    return result;
  }
  // A subclass of dict: its own iteration and item lookup.
  const py::handle dict(object);
  for (py::handle key : dict) {
    const py::object value = dict[key];
    nlohmann::json converted = convert(value.ptr(), depth + 1);
    result[key_text(key.ptr())] = std::move(converted);
  }
  return result;
}

}  // namespace

nlohmann::json to_json_value(py::handle object) { return convert(object.ptr(), 0); }

bool is_conversion_failure(const py::error_already_set& error) {
  return error.matches(PyExc_Exception) && !error.matches(PyExc_MemoryError);
}

}  // namespace kestrun_py
