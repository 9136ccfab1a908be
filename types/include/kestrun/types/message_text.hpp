#pragma once
// A message's JSON text as it comes off the wire, read within limits, and straight into records.
//
// Every text a peer sends passes here before anything is built from it: a text longer than
// `max_message_bytes` is refused before it is read, and one whose lists and objects nest more
// than `max_message_depth` deep is refused as soon as the parser gets there, before a tree of
// that depth exists. Both refusals throw MessageRefused, whose text says which limit was hit.
// Other faults throw what the JSON library and the codec throw (parse errors, type errors,
// missing keys), with the same texts as `from_json(nlohmann::json::parse(text), record)`.
//
// Threading: plain functions without shared state; call them from any thread.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestrun/types/connection.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::types {

// Far above any real message (a State of a thousand node states is under 1 MB), and low enough
// that a hostile text costs the reader little.
inline constexpr std::size_t max_message_bytes = 4 * 1024 * 1024;

// Lists and objects inside one another, the outermost counting as one; the Python binding
// refuses the same depth in its JSON arguments.
inline constexpr std::size_t max_message_depth = 256;

class MessageRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON tree of `text`. Throws MessageRefused past a limit, nlohmann::json::parse_error for
// text that is not JSON.
nlohmann::json parse_message(std::string_view text);

// The record `text` encodes, as `from_json(parse_message(text), record)` gives it, with the same
// exceptions. State, Visualization and Connection are read straight into the record without a
// tree; a text that reading does not take (any fault at all) is decoded through the tree again,
// so that faults keep their texts.
template <class Message>
Message decode_message(std::string_view text) {
  Message message{};
  from_json(parse_message(text), message);
  return message;
}

template <>
State decode_message<State>(std::string_view text);
template <>
Visualization decode_message<Visualization>(std::string_view text);
template <>
Connection decode_message<Connection>(std::string_view text);

// Only the direct reading of decode_message: the record, or nothing for any text it does not
// take. Throws MessageRefused past a limit. For comparing the two ways of decoding.
template <class Message>
std::optional<Message> read_message_directly(std::string_view text);  // State, Visualization, Connection

}  // namespace kestrun::types
