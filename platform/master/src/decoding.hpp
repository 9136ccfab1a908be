#pragma once
// Vehicle messages from text to records. Small messages are decoded on the transport's thread as
// they arrive, so that the event thread (which runs the program's handlers) only applies them and
// the two threads share the work. Larger ones are handed over as text and decoded by the event
// thread: their backlog then waits in the master's bounded inbox rather than in the transport's
// queue.

#include <cstddef>

#include "inbox.hpp"

namespace kestrun::master::detail {

inline constexpr std::size_t decode_on_receipt_limit = std::size_t{64} << 10;

// Decodes `message.payload` into `message.decoded` and frees the text; throws what the codec
// throws for a text that does not decode. Does nothing to a message decoded already.
void decode(VehicleMessage& message);

const char* topic_name(VehicleMessage::Topic topic);

}  // namespace kestrun::master::detail
