#pragma once
// MQTT topic names and filters: which are valid, and which filter takes which topic.

#include <string_view>

namespace kestrun::transport {

// A topic a message may be published to: not empty, no wildcard, no NUL.
bool valid_topic_name(std::string_view topic);

// A subscription filter: not empty, no NUL, `+` only as a whole level, `#` only as the whole last level.
bool valid_topic_filter(std::string_view filter);

// Whether `topic` matches `filter` (both valid). A filter that starts with a wildcard does not match
// topics that start with `$`, as brokers treat them.
bool topic_matches(std::string_view filter, std::string_view topic);

}  // namespace kestrun::transport
