#pragma once
// Reading a message's text straight into its record, driven by the same field tables as the
// tree decoder (codec.hpp).
//
// simdjson reads the text (its DOM parser validates JSON and UTF-8 and reads numbers exactly, as
// the JSON library does) and its document is laid out as a flat list of tokens that the record
// readers walk. The readers take only what the tree decoder would decode to the very same record;
// wherever they are not sure (a wrong kind of value, a key missing or given twice, a value a
// conversion refuses, a number simdjson reads differently from the JSON library, a text simdjson
// refuses) they decline (Mismatch) and the caller decodes the text through the tree instead,
// which gives the record or the fault's usual text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "codec.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/header.hpp"
#include "kestrun/types/load.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/status.hpp"
#include "kestrun/types/trajectory.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::types::codec {

// The text is not one that direct reading takes; decode it through the tree.
struct Mismatch {};

enum class TokenKind : std::uint8_t {
  Null, Boolean, Integer, Unsigned, Float, String, Key, BeginObject, EndObject, BeginArray, EndArray
};

struct Token {
  TokenKind kind;
  // String and Key: the text's length; BeginObject and BeginArray: the index of the token after
  // the matching end.
  std::uint32_t size;
  union {
    bool boolean;
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double floating;
    const char* chars;  // String and Key: the text, held by the parser that made the token
  };
};

struct Tokens {
  std::vector<Token> list;
};

// Reads `text` and hands its tokens to `read`; their texts live until `read` returns. Returns
// false when simdjson refuses the text or `read` declined it (threw Mismatch, or refused a value).
// Throws MessageRefused for a text nested deeper than max_message_depth.
bool read_tokens(std::string_view text, const std::function<void(const Tokens&)>& read);

// Throws the MessageRefused of a text nested too deep.
[[noreturn]] void refuse_too_deep();

class TokenReader {
 public:
  explicit TokenReader(const Tokens& tokens) : tokens_(tokens) {}

  const Token& peek() const {
    if (at_ >= tokens_.list.size()) throw Mismatch{};
    return tokens_.list[at_];
  }
  const Token& next() {
    const Token& token = peek();
    ++at_;
    return token;
  }
  // Consumes a token of `kind`.
  const Token& expect(TokenKind kind) {
    if (peek().kind != kind) throw Mismatch{};
    return next();
  }
  std::string_view text(const Token& token) const {
    return std::string_view(token.chars, token.size);
  }
  // Passes over one whole value.
  void skip_value() {
    const Token& token = next();
    if (token.kind == TokenKind::BeginObject || token.kind == TokenKind::BeginArray) at_ = token.size;
  }
  bool at_end() const { return at_ == tokens_.list.size(); }

 private:
  const Tokens& tokens_;
  std::size_t at_ = 0;
};

// Member readers, the direct counterparts of codec::read_value.
void read_direct(TokenReader& in, std::string& out);
void read_direct(TokenReader& in, bool& out);
void read_direct(TokenReader& in, double& out);
void read_direct(TokenReader& in, float& out);
void read_direct(TokenReader& in, std::uint32_t& out);
void read_direct(TokenReader& in, std::int8_t& out);
void read_direct(TokenReader& in, TimePoint& out);

template <ProtocolEnum E>
void read_direct(TokenReader& in, E& out) {
  const Token& token = in.expect(TokenKind::String);
  out = enum_from_string<E>(in.text(token));
}

// The records direct reading knows, each read by its own table.
void read_record(TokenReader& in, NodePosition& v);
void read_record(TokenReader& in, ControlPoint& v);
void read_record(TokenReader& in, Trajectory& v);
void read_record(TokenReader& in, NodeState& v);
void read_record(TokenReader& in, EdgeState& v);
void read_record(TokenReader& in, ActionState& v);
void read_record(TokenReader& in, BatteryState& v);
void read_record(TokenReader& in, ErrorReference& v);
void read_record(TokenReader& in, Error& v);
void read_record(TokenReader& in, InfoReference& v);
void read_record(TokenReader& in, Info& v);
void read_record(TokenReader& in, SafetyState& v);
void read_record(TokenReader& in, BoundingBoxReference& v);
void read_record(TokenReader& in, LoadDimensions& v);
void read_record(TokenReader& in, Load& v);
void read_record(TokenReader& in, AGVPosition& v);
void read_record(TokenReader& in, Velocity& v);
void read_record(TokenReader& in, Visualization& v);
void read_record(TokenReader& in, Connection& v);
void read_record(TokenReader& in, State& v);

template <class T>
concept DirectRecord = requires(TokenReader& in, T& t) { read_record(in, t); };

// As read_value: a fresh record that then replaces `out`.
template <DirectRecord T>
void read_direct(TokenReader& in, T& out) {
  T fresh{};
  read_record(in, fresh);
  out = std::move(fresh);
}

template <class T>
void read_direct(TokenReader& in, std::vector<T>& out) {
  in.expect(TokenKind::BeginArray);
  std::vector<T> fresh;
  while (in.peek().kind != TokenKind::EndArray) {
    T value{};
    read_direct(in, value);
    fresh.push_back(std::move(value));
  }
  in.next();
  out = std::move(fresh);
}

// How many keys a table entry answers to: the header's keys stand in its parent's object.
inline constexpr std::size_t header_key_count = 5;

template <class Entry>
struct entry_keys : std::integral_constant<std::size_t, 1> {};
template <class R>
struct entry_keys<Inline<R, Header>> : std::integral_constant<std::size_t, header_key_count> {};

// Reads the value of `key` into the member that `header`'s table names (header.cpp).
bool read_header_member(TokenReader& in, std::string_view key, Header& header, std::span<bool> seen);

// If `key` is the entry's (or one of its), reads its value and marks it seen; `first` is the
// entry's first flag in `seen`. A key seen before is a Mismatch: the tree keeps the last value.
template <class R, class M>
bool read_entry(TokenReader& in, std::string_view key, R& record, const Field<R, M>& f, bool* seen) {
  if (key != f.key) return false;
  if (*seen) throw Mismatch{};
  *seen = true;
  if constexpr (Field<R, M>::optional) {
    typename M::value_type value{};
    read_direct(in, value);
    record.*f.member = std::move(value);
  } else {
    read_direct(in, record.*f.member);
  }
  return true;
}

template <class R, class M>
bool read_entry(TokenReader& in, std::string_view key, R& record, const DefaultedField<R, M>& f, bool* seen) {
  if (key != f.key) return false;
  if (*seen) throw Mismatch{};
  *seen = true;
  read_direct(in, record.*f.member);
  return true;
}

template <class R>
bool read_entry(TokenReader& in, std::string_view key, R& record, const Inline<R, Header>& f, bool* seen) {
  return read_header_member(in, key, record.*f.member, std::span<bool>(seen, header_key_count));
}

template <class Entry>
constexpr bool entry_required = !Entry::optional;

// Reads the value under `key` into the member of `record` that `fields` names. Returns false for
// a key the table does not name.
template <class R, class Fields>
bool read_member(TokenReader& in, std::string_view key, R& record, const Fields& fields, std::span<bool> seen) {
  bool matched = false;
  std::size_t first = 0;
  std::apply(
      [&](const auto&... f) {
        ((matched = matched || read_entry(in, key, record, f, seen.data() + first),
          first += entry_keys<std::remove_cvref_t<decltype(f)>>::value),
         ...);
      },
      fields);
  return matched;
}

// Whether every key of a required entry was seen; moves `first` past the entry's flags.
template <class Entry>
bool entry_seen(std::span<const bool> seen, std::size_t& first) {
  bool all = true;
  if constexpr (entry_required<Entry>) {
    for (std::size_t i = 0; i < entry_keys<Entry>::value; ++i) all = all && seen[first + i];
  }
  first += entry_keys<Entry>::value;
  return all;
}

// What a record's table says about its keys as a whole.
template <class Fields>
struct Table;
template <class... Entries>
struct Table<std::tuple<Entries...>> {
  static constexpr std::size_t key_count = (entry_keys<Entries>::value + ... + 0);
  static constexpr bool has_required = (entry_required<Entries> || ... || false);

  static bool required_seen(std::span<const bool> seen) {
    std::size_t first = 0;
    bool all = true;
    ((all = entry_seen<Entries>(seen, first) && all), ...);
    return all;
  }
};

// A record's object. A value that is no object leaves a record of optional keys only as it was,
// as the tree decoder does.
template <class R, class Fields>
void read_object(TokenReader& in, R& record, const Fields& fields) {
  if (in.peek().kind != TokenKind::BeginObject) {
    if constexpr (Table<Fields>::has_required) {
      throw Mismatch{};
    } else {
      in.skip_value();
      return;
    }
  }
  in.next();
  std::array<bool, Table<Fields>::key_count> seen{};
  while (in.peek().kind != TokenKind::EndObject) {
    const std::string_view key = in.text(in.expect(TokenKind::Key));
    if (!read_member(in, key, record, fields, seen)) in.skip_value();
  }
  in.next();
  if (!Table<Fields>::required_seen(seen)) throw Mismatch{};
}

}  // namespace kestrun::types::codec
