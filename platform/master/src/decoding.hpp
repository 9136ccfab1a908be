#pragma once
// Vehicle messages from text to records, on the event thread. The transport's thread hands each
// message over as text: it then goes back to waiting as soon as the message is queued, so that a
// burst reaches the event thread while that is still awake with the first message (one wake-up
// for the burst rather than one per message), and a record is made, read by the handlers and
// freed on one thread. A backlog waits as text in the master's bounded inbox.

#include "inbox.hpp"

namespace kestrun::master::detail {

// Decodes `message.payload` into `message.decoded` and frees the text; throws what the codec
// throws for a text that does not decode, and types::MessageRefused for one over the size or
// depth limit (kestrun/types/message_text.hpp), which costs no more than reading it. Does
// nothing to a message decoded already.
void decode(VehicleMessage& message);

const char* topic_name(VehicleMessage::Topic topic);

}  // namespace kestrun::master::detail
