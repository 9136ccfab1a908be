#include "direct_reading.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <simdjson.h>

#include "kestrun/types/message_text.hpp"

namespace kestrun::types::codec {
namespace {

// Texts up to this size are read by one parser per thread that keeps its buffers; a larger one
// gets a parser of its own, freed with it, so that no thread holds a large buffer for long.
constexpr std::size_t kept_parser_bytes = 64 * 1024;

class TokenWriter {
 public:
  explicit TokenWriter(Tokens& tokens) : tokens_(tokens) {}

  void element(simdjson::dom::element value, std::size_t depth) {
    using Type = simdjson::dom::element_type;
    switch (value.type()) {
      case Type::ARRAY: {
        const std::size_t begin = open(TokenKind::BeginArray, depth);
        // By value: value_unsafe() of a temporary result is a reference into that temporary.
        const simdjson::dom::array items = value.get_array().value_unsafe();
        for (const simdjson::dom::element item : items) element(item, depth + 1);
        close(begin, TokenKind::EndArray);
        return;
      }
      case Type::OBJECT: {
        const std::size_t begin = open(TokenKind::BeginObject, depth);
        const simdjson::dom::object members = value.get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair member : members) {
          text(TokenKind::Key, member.key);
          element(member.value, depth + 1);
        }
        close(begin, TokenKind::EndObject);
        return;
      }
      case Type::INT64:
        add(TokenKind::Integer).integer = std::int64_t(value.get_int64().value_unsafe());
        return;
      case Type::UINT64:
        add(TokenKind::Unsigned).unsigned_integer = value.get_uint64().value_unsafe();
        return;
      case Type::DOUBLE: {
        const double number = value.get_double().value_unsafe();
        // "-0" is the integer 0 to the JSON library, "-0.0" a negative zero: simdjson's value
        // does not tell which the text held.
        if (number == 0.0 && std::signbit(number)) throw Mismatch{};
        add(TokenKind::Float).floating = number;
        return;
      }
      case Type::STRING:
        text(TokenKind::String, value.get_string().value_unsafe());
        return;
      case Type::BOOL:
        add(TokenKind::Boolean).boolean = value.get_bool().value_unsafe();
        return;
      case Type::NULL_VALUE:
        add(TokenKind::Null);
        return;
    }
    throw Mismatch{};
  }

 private:
  Tokens& tokens_;

  Token& add(TokenKind kind) {
    Token& token = tokens_.list.emplace_back();
    token.kind = kind;
    token.size = 0;
    token.unsigned_integer = 0;
    return token;
  }
  void text(TokenKind kind, std::string_view value) {
    Token& token = add(kind);
    token.chars = value.data();
    token.size = static_cast<std::uint32_t>(value.size());
  }
  // `depth` counts the containers around this one, as the tree parser's limit does.
  std::size_t open(TokenKind kind, std::size_t depth) {
    if (depth >= max_message_depth) refuse_too_deep();
    add(kind);
    return tokens_.list.size() - 1;
  }
  void close(std::size_t begin, TokenKind kind) {
    tokens_.list[begin].size = static_cast<std::uint32_t>(tokens_.list.size() + 1);
    add(kind);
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

bool read_tokens(std::string_view text, const std::function<void(const Tokens&)>& read) {
  thread_local simdjson::dom::parser kept_parser;
  std::unique_ptr<simdjson::dom::parser> own_parser;
  simdjson::dom::parser* parser = &kept_parser;
  if (text.size() > kept_parser_bytes) {
    own_parser = std::make_unique<simdjson::dom::parser>();
    parser = own_parser.get();
  }
  simdjson::dom::element root;
  if (parser->parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return false;
  Tokens tokens;
  tokens.list.reserve(text.size() / 8 + 8);
  try {
    TokenWriter(tokens).element(root, 0);
    read(tokens);
  } catch (const Mismatch&) {
    return false;
  } catch (const MessageRefused&) {
    throw;
  } catch (const std::exception&) {
    return false;  // a conversion refused a value: the tree decoder says which
  }
  return true;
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
