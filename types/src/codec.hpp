#pragma once
// Building blocks of the record encoders and decoders.
//
// A record's codec is a table of fields in the order its keys are read:
//
//   constexpr auto fields = std::make_tuple(codec::header(&Order::header),
//                                           codec::field("orderId", &Order::order_id), ...);
//   void to_json(json& j, const Order& v) { codec::encode(j, v, fields); }
//   void from_json(const json& j, Order& v) { codec::decode(j, v, fields); }
//
// A member declared std::optional is an optional key; every other member is required.
// Decoding reads all required keys first and then the optional ones, each group in table order,
// and assigns each member as soon as its key has been read. Errors are the JSON library's own
// exceptions (302 wrong kind, 304 not an object, 403 missing key) or std::runtime_error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrun/types/enums.hpp"
#include "kestrun/types/header.hpp"
#include "kestrun/types/numbers.hpp"

namespace kestrun::types::codec {

using json = nlohmann::json;

// The JSON library's type error 302 "type must be <expected>, but is <kind of j>".
[[noreturn]] void throw_type_error(std::string_view expected, const json& j);


// Member conversions from a JSON value. Each throws without touching `out` on failure.
void read_value(const json& j, std::string& out);
void read_value(const json& j, bool& out);
void read_value(const json& j, double& out);
void read_value(const json& j, float& out);
void read_value(const json& j, std::uint32_t& out);
void read_value(const json& j, std::int8_t& out);
void read_value(const json& j, TimePoint& out);  // the timestamp text (parse_timestamp)

template <ProtocolEnum E>
void read_value(const json& j, E& out) {
  from_json(j, out);
}

template <class T>
concept Record = !ProtocolEnum<T> && requires(const json& cj, json& j, T& t, const T& ct) {
  from_json(cj, t);
  to_json(j, ct);
};

// A nested record is decoded into a fresh value-initialised record that then replaces `out`,
// so the record's own defaults hold for keys that are absent.
template <Record T>
void read_value(const json& j, T& out) {
  T fresh{};
  from_json(j, fresh);
  out = std::move(fresh);
}

template <class T>
void read_value(const json& j, std::vector<T>& out) {
  if (!j.is_array()) throw_type_error("array", j);
  if constexpr (ProtocolEnum<T>) {
    // A list of enum values is read as a list of texts first, then each text is decoded.
    for (const auto& element : j) {
      if (!element.is_string()) throw_type_error("string", element);
    }
  }
  std::vector<T> fresh;
  fresh.reserve(j.size());
  for (const auto& element : j) {
    T value{};
    read_value(element, value);
    fresh.push_back(std::move(value));
  }
  out = std::move(fresh);
}

// Member conversions to a JSON value, keeping each number's kind.
inline void write_value(json& j, const std::string& v) { j = v; }
inline void write_value(json& j, bool v) { j = v; }
inline void write_value(json& j, double v) { j = v; }
inline void write_value(json& j, float v) { j = static_cast<double>(v); }
inline void write_value(json& j, std::uint32_t v) { j = static_cast<std::uint64_t>(v); }
inline void write_value(json& j, std::int8_t v) { j = static_cast<std::int64_t>(v); }

template <ProtocolEnum E>
void write_value(json& j, E v) {
  to_json(j, v);
}

template <Record T>
void write_value(json& j, const T& v) {
  to_json(j, v);
}

template <class T>
void write_value(json& j, const std::vector<T>& list) {
  json array = json::array();
  array.get_ref<json::array_t&>().reserve(list.size());
  for (const auto& element : list) {
    json item;
    write_value(item, element);
    array.push_back(std::move(item));
  }
  j = std::move(array);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// One member under its own JSON key.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  static constexpr bool optional = is_optional<M>::value;

  void encode(json& j, const R& record) const {
    const M& value = record.*member;
    if constexpr (optional) {
      if (!value) return;
      json item;
      write_value(item, *value);
      j[key] = std::move(item);
    } else {
      json item;
      write_value(item, value);
      j[key] = std::move(item);
    }
  }

  void decode(const json& j, R& record) const {
    if constexpr (optional) {
      if (!j.is_object()) return;
      const auto it = j.find(key);
      if (it == j.end()) return;
      typename M::value_type value{};
      read_value(*it, value);
      record.*member = std::move(value);
    } else {
      read_value(j.at(key), record.*member);
    }
  }
};

// A plain member whose key may be absent when decoding (the member then keeps its default) but
// that is always written.
template <class R, class M>
struct DefaultedField {
  std::string_view key;
  M R::*member;
  static constexpr bool optional = true;

  void encode(json& j, const R& record) const {
    json item;
    write_value(item, record.*member);
    j[key] = std::move(item);
  }

  void decode(const json& j, R& record) const {
    if (!j.is_object()) return;
    const auto it = j.find(key);
    if (it != j.end()) read_value(*it, record.*member);
  }
};

// A record whose keys stand at the top level of its parent's object (a message's header).
// It is encoded first, replacing the whole value, and decoded in place.
template <class R, class M>
struct Inline {
  M R::*member;
  static constexpr bool optional = false;

  void encode(json& j, const R& record) const { to_json(j, record.*member); }
  void decode(const json& j, R& record) const { from_json(j, record.*member); }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

template <class R, class M>
constexpr DefaultedField<R, M> defaulted_field(std::string_view key, M R::*member) {
  return {key, member};
}

template <class R, class M>
constexpr Inline<R, M> header(M R::*member) {
  return {member};
}

// The keys are written into a copy that replaces `j` only when every key has been written, so a
// failed encode leaves `j` as it was. This also keeps `json j = record;` from leaking: the JSON
// library's converting constructor does not destroy a half-built value when a conversion throws.
template <class R, class Fields>
void encode(json& j, const R& record, const Fields& fields) {
  json out = j;  // null for every encode the codec starts itself
  std::apply([&](const auto&... f) { (f.encode(out, record), ...); }, fields);
  j = std::move(out);
}

template <class R, class Fields>
void decode(const json& j, R& record, const Fields& fields) {
  std::apply(
      [&](const auto&... f) {
        ((std::remove_cvref_t<decltype(f)>::optional ? void() : f.decode(j, record)), ...);
        ((std::remove_cvref_t<decltype(f)>::optional ? f.decode(j, record) : void()), ...);
      },
      fields);
}

}  // namespace kestrun::types::codec
