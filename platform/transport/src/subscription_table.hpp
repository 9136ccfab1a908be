#pragma once
// The filters of one client and their handlers, found per topic without scanning them all.
//
// Exact filters (no wildcard) are looked up by the topic itself; only the few filters with `+`
// or `#` are matched one by one. A topic gets the handlers of every filter that matches it,
// ordered by filter (byte order), whatever kind each filter is. A handler may be recorded as
// post-only (see subscribe_post_only in mqtt_client.hpp).
//
// Threads: not synchronised; the owner guards it.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrun/transport/mqtt_client.hpp"

namespace kestrun::transport {

class SubscriptionTable {
 public:
  using MessageSlot = std::shared_ptr<const MqttClientInterface::MessageHandler>;

  // Records `handler` for `filter` (a valid filter) at `qos`; returns the slot it replaces, or
  // null, for the caller to release when it sees fit.
  [[nodiscard]] MessageSlot add(const std::string& filter, MessageSlot handler, int qos, bool post_only = false);
  // Forgets `filter`, returning its slot, or null when it was not recorded.
  [[nodiscard]] MessageSlot remove(const std::string& filter);

  // Every recorded filter with its QoS, ordered by filter.
  std::vector<std::pair<std::string, int>> filters() const;
  // The handlers of the filters that match `topic`, ordered by filter; appended to `handlers`.
  // True when there is one at least and every one of them is post-only.
  bool matching(const std::string& topic, std::vector<MessageSlot>& handlers) const;

  std::size_t size() const { return exact_.size() + wildcard_.size(); }
  bool has_post_only() const { return post_only_count_ > 0; }

 private:
  struct Entry {
    int qos;
    MessageSlot handler;
    bool post_only = false;
  };
  std::unordered_map<std::string, Entry> exact_;
  std::map<std::string, Entry, std::less<>> wildcard_;  // ordered, for the order of delivery
  std::size_t post_only_count_ = 0;
};

}  // namespace kestrun::transport
