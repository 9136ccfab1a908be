/*
 * Keeps subscriptions in two maps, a hash map for filters without wildcards and an ordered map for
 * the rest, and merges them into one order when a topic is looked up. add() and remove() choose
 * the map by the filter's text alone, so a filter is in one map at most, and both keep the count
 * of post-only entries in step.
 */
#include "subscription_table.hpp"

#include <algorithm>
#include <string_view>

#include "topic_filter.hpp"

namespace kestrun::transport {
namespace {

bool has_wildcard(std::string_view filter) { return filter.find_first_of("+#") != std::string_view::npos; }

}  // namespace

SubscriptionTable::MessageSlot SubscriptionTable::add(const std::string& filter, MessageSlot handler,
                                                      int qos, bool post_only) {
  Entry& entry = has_wildcard(filter) ? wildcard_[filter] : exact_[filter];
  // A new entry has a null handler and was not counted. Replacing a post-only handler by another
  // takes one off and adds one, so the count stays the same.
  if (entry.handler && entry.post_only) --post_only_count_;
  if (post_only) ++post_only_count_;
  entry.qos = qos;
  entry.post_only = post_only;
  entry.handler.swap(handler);
  return handler;  // the replaced one
}

SubscriptionTable::MessageSlot SubscriptionTable::remove(const std::string& filter) {
  MessageSlot removed;
  if (has_wildcard(filter)) {
    if (auto found = wildcard_.find(filter); found != wildcard_.end()) {
      if (found->second.post_only) --post_only_count_;
      removed = std::move(found->second.handler);
      wildcard_.erase(found);
    }
  } else if (auto found = exact_.find(filter); found != exact_.end()) {
    if (found->second.post_only) --post_only_count_;
    removed = std::move(found->second.handler);
    exact_.erase(found);
  }
  return removed;
}

std::vector<std::pair<std::string, int>> SubscriptionTable::filters() const {
  std::vector<std::pair<std::string, int>> filters;
  filters.reserve(size());
  for (const auto& [filter, entry] : exact_) filters.emplace_back(filter, entry.qos);
  for (const auto& [filter, entry] : wildcard_) filters.emplace_back(filter, entry.qos);
  // The hash map has no order of its own, so the joined list is sorted.
  std::sort(filters.begin(), filters.end());
  return filters;
}

bool SubscriptionTable::matching(const std::string& topic, std::vector<MessageSlot>& handlers) const {
  // An exact filter matches only the topic equal to it, and sorts among the wildcard filters
  // that match as that topic does.
  const auto exact = exact_.find(topic);
  bool exact_pending = exact != exact_.end();
  bool found = false;
  bool all_post_only = true;
  const auto take = [&](const Entry& entry) {
    handlers.push_back(entry.handler);
    found = true;
    all_post_only = all_post_only && entry.post_only;
  };
  for (const auto& [filter, entry] : wildcard_) {
    if (!topic_matches(filter, topic)) continue;
    // For topic "a" with filters "+", "a" and "a/#", "+" is taken first, then the exact "a" just
    // before "a/#".
    if (exact_pending && topic < filter) {
      take(exact->second);
      exact_pending = false;
    }
    take(entry);
  }
  if (exact_pending) take(exact->second);
  // all_post_only starts out true, so without `found` a topic that nothing matches would count as
  // post-only.
  return found && all_post_only;
}

}  // namespace kestrun::transport
