#include "direct_reading.hpp"

#include <limits>
#include <string>

#include "kestrun/types/message_text.hpp"

namespace kestrun::types::codec {
namespace {

// Receives the JSON parser's events and keeps them as tokens. A container that would nest
// deeper than the limit stops the parse at once.
class TokenCollector {
 public:
  using json = nlohmann::json;

  explicit TokenCollector(std::size_t text_size) {
    // Most messages have a token per eight characters or more; the strings need at most the text.
    tokens.list.reserve(text_size / 8 + 8);
    tokens.strings.reserve(text_size);
  }

  Tokens tokens;
  bool too_deep = false;

  bool null() { return push(TokenKind::Null); }
  bool boolean(bool value) {
    Token& token = add(TokenKind::Boolean);
    token.boolean = value;
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    Token& token = add(TokenKind::Integer);
    token.integer = value;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Token& token = add(TokenKind::Unsigned);
    token.unsigned_integer = value;
    return true;
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    Token& token = add(TokenKind::Float);
    token.floating = value;
    return true;
  }
  bool string(json::string_t& value) { return text(TokenKind::String, value); }
  bool key(json::string_t& value) { return text(TokenKind::Key, value); }
  bool binary(json::binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return open(TokenKind::BeginObject); }
  bool end_object() { return close(TokenKind::EndObject); }
  bool start_array(std::size_t) { return open(TokenKind::BeginArray); }
  bool end_array() { return close(TokenKind::EndArray); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  std::vector<std::uint32_t> open_;  // indices of the containers not closed yet

  Token& add(TokenKind kind) {
    Token& token = tokens.list.emplace_back();
    token.kind = kind;
    token.size = 0;
    token.unsigned_integer = 0;
    return token;
  }
  bool push(TokenKind kind) {
    add(kind);
    return true;
  }
  bool text(TokenKind kind, const json::string_t& value) {
    Token& token = add(kind);
    token.offset = static_cast<std::uint32_t>(tokens.strings.size());
    token.size = static_cast<std::uint32_t>(value.size());
    tokens.strings += value;
    return true;
  }
  bool open(TokenKind kind) {
    if (open_.size() >= max_message_depth) {
      too_deep = true;
      return false;
    }
    open_.push_back(static_cast<std::uint32_t>(tokens.list.size()));
    add(kind);
    return true;
  }
  bool close(TokenKind kind) {
    tokens.list[open_.back()].size = static_cast<std::uint32_t>(tokens.list.size() + 1);
    open_.pop_back();
    add(kind);
    return true;
  }
};

// A number token as the tree holds it, so that the codec's own conversion reads it.
json number_value(const Token& token) {
  switch (token.kind) {
    case TokenKind::Boolean:
      return json(token.boolean);
    case TokenKind::Integer:
      return json(token.integer);
    case TokenKind::Unsigned:
      return json(token.unsigned_integer);
    case TokenKind::Float:
      return json(token.floating);
    default:
      throw Mismatch{};
  }
}

}  // namespace

void refuse_too_deep() {
  throw MessageRefused("the message nests lists and objects more than " + std::to_string(max_message_depth) +
                       " deep");
}

std::optional<Tokens> tokenize(std::string_view text) {
  TokenCollector collector(text.size());
  const bool parsed = json::sax_parse(text.begin(), text.end(), &collector);
  if (collector.too_deep) refuse_too_deep();
  if (!parsed) return std::nullopt;
  return std::move(collector.tokens);
}

void read_direct(TokenReader& in, std::string& out) {
  const Token& token = in.expect(TokenKind::String);
  out.assign(in.text(token));
}

void read_direct(TokenReader& in, bool& out) { out = in.expect(TokenKind::Boolean).boolean; }

void read_direct(TokenReader& in, double& out) {
  const Token& token = in.next();
  switch (token.kind) {
    case TokenKind::Float:
      out = token.floating;
      return;
    case TokenKind::Integer:
      out = static_cast<double>(token.integer);
      return;
    case TokenKind::Unsigned:
      out = static_cast<double>(token.unsigned_integer);
      return;
    default:
      throw Mismatch{};
  }
}

void read_direct(TokenReader& in, float& out) {
  double value = 0.0;
  read_direct(in, value);
  out = to_float32(value);
}

void read_direct(TokenReader& in, std::uint32_t& out) { read_value(number_value(in.next()), out); }

void read_direct(TokenReader& in, std::int8_t& out) { read_value(number_value(in.next()), out); }

void read_direct(TokenReader& in, TimePoint& out) {
  out = parse_timestamp(in.text(in.expect(TokenKind::String)));
}

}  // namespace kestrun::types::codec
