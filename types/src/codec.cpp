#include "codec.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrun::types::codec {

void throw_type_error(std::string_view expected, const json& j) {
  throw json::type_error::create(
      302, "type must be " + std::string(expected) + ", but is " + j.type_name(), &j);
}

namespace {

// Reduces a number read from JSON to an unsigned integer of `bits` bits the way an integer
// conversion does: booleans give 0 or 1, integers wrap modulo 2^bits and floating-point numbers
// are truncated toward zero first. Non-finite numbers have no integer value and are refused.
std::uint64_t wrapped_integer(const json& j, unsigned bits) {
  switch (j.type()) {
    case json::value_t::boolean:
      return j.get_ref<const json::boolean_t&>() ? 1 : 0;
    case json::value_t::number_unsigned:
      return j.get_ref<const json::number_unsigned_t&>();
    case json::value_t::number_integer:
      return static_cast<std::uint64_t>(j.get_ref<const json::number_integer_t&>());
    case json::value_t::number_float: {
      const double value = j.get_ref<const json::number_float_t&>();
      if (!std::isfinite(value)) {
        // Not j.dump(): the JSON text of a non-finite number is null.
        const char* what = std::isnan(value) ? "NaN" : (value > 0 ? "infinity" : "-infinity");
        throw std::runtime_error(std::string("Cannot convert a non-finite number (") + what +
                                 ") to an integer");
      }
      const double modulus = std::ldexp(1.0, static_cast<int>(bits));
      double reduced = std::fmod(std::trunc(value), modulus);  // exact, in (-modulus, modulus)
      if (reduced < 0) reduced += modulus;
      return static_cast<std::uint64_t>(reduced);
    }
    default:
      throw_type_error("number", j);
  }
}

}  // namespace

void read_value(const json& j, std::string& out) {
  if (!j.is_string()) throw_type_error("string", j);
  out = j.get_ref<const std::string&>();
}

void read_value(const json& j, bool& out) {
  if (!j.is_boolean()) throw_type_error("boolean", j);
  out = j.get_ref<const json::boolean_t&>();
}

void read_value(const json& j, double& out) {
  switch (j.type()) {
    case json::value_t::number_float:
      out = j.get_ref<const json::number_float_t&>();
      return;
    case json::value_t::number_integer:
      out = static_cast<double>(j.get_ref<const json::number_integer_t&>());
      return;
    case json::value_t::number_unsigned:
      out = static_cast<double>(j.get_ref<const json::number_unsigned_t&>());
      return;
    default:
      throw_type_error("number", j);
  }
}

void read_value(const json& j, float& out) {
  double value = 0.0;
  read_value(j, value);
  out = to_float32(value);
}

void read_value(const json& j, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(wrapped_integer(j, 32));
}

void read_value(const json& j, std::int8_t& out) {
  out = static_cast<std::int8_t>(static_cast<std::uint8_t>(wrapped_integer(j, 8)));
}

void read_value(const json& j, TimePoint& out) {
  if (!j.is_string()) throw_type_error("string", j);
  out = parse_timestamp(j.get_ref<const std::string&>());
}

}  // namespace kestrun::types::codec
