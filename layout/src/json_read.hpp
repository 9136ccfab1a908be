#pragma once
// Steps shared by the record readers: reading a required or an optional key.

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrun::layout::json_read {

// Default conversion of one value: the JSON library's, which reaches the record readers and
// the enumeration parsers through their conversion hooks.
struct Convert {
  template <class T>
  void operator()(const nlohmann::json& value, T& out) const {
    value.get_to(out);
  }
};

// Reads `key` through the checked access `at` (type_error 304 when `j` is not an object,
// out_of_range 403 when the key is absent). The member is replaced only on success.
template <class T, class Read = Convert>
void required(const nlohmann::json& j, const char* key, T& member, Read read = {}) {
  T value{};
  read(j.at(key), value);
  member = std::move(value);
}

// Reads `key` only when `j` is an object holding it; a null value counts as present and
// fails like any other wrong kind of value.
template <class T, class Read = Convert>
void optional(const nlohmann::json& j, const char* key, std::optional<T>& member, Read read = {}) {
  if (!j.is_object() || !j.contains(key)) return;
  T value{};
  read(j.at(key), value);
  member = std::move(value);
}

// The same for a nested record without a reader of its own: its keys are read straight into the
// member, so those read before a failure keep their new values, as in every other record.
template <class T, class Read>
void required_in_place(const nlohmann::json& j, const char* key, T& member, Read read) {
  read(j.at(key), member);
}

template <class T, class Read>
void optional_in_place(const nlohmann::json& j, const char* key, std::optional<T>& member, Read read) {
  if (!j.is_object() || !j.contains(key)) return;
  const nlohmann::json& value = j.at(key);
  if (!member) member.emplace();
  read(value, *member);
}

}  // namespace kestrun::layout::json_read
