/*
 * Turns a queued message's text into the record its topic calls for, in place, and then releases
 * the text. State and Factsheet records go behind shared pointers to const, while Connection and
 * Visualization are stored by value.
 */
#include "decoding.hpp"

#include <memory>
#include <variant>

#include "kestrun/types/message_text.hpp"

namespace kestrun::master::detail {
namespace {

template <class Message>
Message decoded_as(const std::string& payload) {
  return types::decode_message<Message>(payload);
}

}  // namespace

void decode(VehicleMessage& message) {
  using Topic = VehicleMessage::Topic;
  // A second call must stop here, since the payload is already empty and would be parsed as a
  // message.
  if (!std::holds_alternative<std::monostate>(message.decoded)) return;
  switch (message.topic) {
    case Topic::State:
      message.decoded = std::make_shared<const types::State>(decoded_as<types::State>(message.payload));
      break;
    case Topic::Connection:
      message.decoded = decoded_as<types::Connection>(message.payload);
      break;
    case Topic::Factsheet:
      message.decoded = std::make_shared<const types::Factsheet>(decoded_as<types::Factsheet>(message.payload));
      break;
    case Topic::Visualization:
      message.decoded = decoded_as<types::Visualization>(message.payload);
      break;
  }
  // The size has to be taken before the swap empties the payload. A decode that throws never gets
  // here, so its text is kept.
  message.decoded_text_size = message.payload.size();
  // Swapping with a temporary gives up the buffer, whereas clear() would usually keep its
  // capacity.
  std::string().swap(message.payload);
}

const char* topic_name(VehicleMessage::Topic topic) {
  switch (topic) {
    case VehicleMessage::Topic::State:
      return "state";
    case VehicleMessage::Topic::Connection:
      return "connection";
    case VehicleMessage::Topic::Factsheet:
      return "factsheet";
    case VehicleMessage::Topic::Visualization:
      return "visualization";
  }
  return "vehicle";
}

}  // namespace kestrun::master::detail
