/*
 * Turns message text into State, Visualization or Connection values by one of two routes. The text
 * is first read straight from its tokens into a fresh message. When that gives no result, the same
 * text is parsed into a JSON tree and converted with from_json, so the tree route has the last
 * word on what is accepted. Both routes apply the size limit before they parse.
 */
#include "kestrun/types/message_text.hpp"

#include <string>

#include "direct_reading.hpp"

namespace kestrun::types {
namespace {

void check_size(std::string_view text) {
  // The comparison is strict, so a text of exactly max_message_bytes passes.
  if (text.size() > max_message_bytes) {
    throw MessageRefused("the message has " + std::to_string(text.size()) + " bytes, more than the limit of " +
                         std::to_string(max_message_bytes));
  }
}

template <class Message>
Message decode_through_tree(std::string_view text) {
  Message message{};
  from_json(parse_message(text), message);
  return message;
}

template <class Message>
Message decode_fast(std::string_view text) {
  // An empty result means only that the direct route gave up, so the text gets a second reading;
  // an oversized text throws in check_size and never gets that far.
  if (auto message = read_message_directly<Message>(text)) return std::move(*message);
  return decode_through_tree<Message>(text);
}

}  // namespace

nlohmann::json parse_message(std::string_view text) {
  check_size(text);
  // The parser tells the depth of each container as it opens it, before it builds anything
  // inside; the exception leaves the parser and frees what it built so far.
  return nlohmann::json::parse(text.begin(), text.end(),
                               [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                                 // The outermost container has depth 0, so with a limit of 3 the
                                 // depths 0, 1 and 2 pass and a fourth level is refused.
                                 if ((event == nlohmann::json::parse_event_t::object_start ||
                                      event == nlohmann::json::parse_event_t::array_start) &&
                                     static_cast<std::size_t>(depth) >= max_message_depth) {
                                   codec::refuse_too_deep();
                                 }
                                 // Returning true keeps the value; false would drop it from the
                                 // tree without an error.
                                 return true;
                               });
}

template <class Message>
std::optional<Message> read_message_directly(std::string_view text) {
  check_size(text);
  std::optional<Message> message;
  const bool read = codec::read_tokens(text, [&](const codec::Tokens& tokens) {
    codec::TokenReader in(tokens);
    Message fresh{};
    codec::read_record(in, fresh);
    // Tokens left after the record count as a mismatch, and message is set only past this check,
    // so a half-read record never leaves the lambda.
    if (!in.at_end()) throw codec::Mismatch{};
    message = std::move(fresh);
  });
  if (!read) return std::nullopt;
  return message;
}

// The template body is in this source file, so other source files can link against just these
// three instantiations.
template std::optional<State> read_message_directly<State>(std::string_view);
template std::optional<Visualization> read_message_directly<Visualization>(std::string_view);
template std::optional<Connection> read_message_directly<Connection>(std::string_view);

template <>
State decode_message<State>(std::string_view text) {
  return decode_fast<State>(text);
}
template <>
Visualization decode_message<Visualization>(std::string_view text) {
  return decode_fast<Visualization>(text);
}
template <>
Connection decode_message<Connection>(std::string_view text) {
  return decode_fast<Connection>(text);
}

}  // namespace kestrun::types
