#include "topic_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrun::transport {
namespace {

struct MatchCase {
  const char* filter;
  const char* topic;
  bool matches;
};

TEST(TopicFilter, MatchesLikeABroker) {
  const MatchCase cases[] = {
      {"uagv/v2/acme/r1/state", "uagv/v2/acme/r1/state", true},
      {"uagv/v2/acme/r1/state", "uagv/v2/acme/r1/states", false},
      {"uagv/v2/acme/r1/state", "uagv/v2/acme/r1", false},
      {"uagv/v2/+/+/state", "uagv/v2/acme/r1/state", true},
      {"uagv/v2/+/+/state", "uagv/v2/acme/state", false},
      {"uagv/v2/+/+/state", "uagv/v2/acme/r1/order", false},
      {"+", "a", true},
      {"+", "a/b", false},
      {"+", "", true},
      {"+/+", "/a", true},
      {"a/+", "a/", true},
      {"a/+", "a", false},
      {"#", "a/b/c", true},
      {"#", "/", true},
      {"a/#", "a", true},
      {"a/#", "a/b/c", true},
      {"a/#", "ab", false},
      {"a/+/#", "a/b", true},
      {"a/+/#", "a", false},
      {"#", "$SYS/broker/uptime", false},
      {"+/broker/uptime", "$SYS/broker/uptime", false},
      {"$SYS/#", "$SYS/broker/uptime", true},
      {"a//b", "a//b", true},
      {"a/+/b", "a//b", true},
  };
  for (const auto& [filter, topic, matches] : cases)
    EXPECT_EQ(topic_matches(filter, topic), matches) << filter << " vs " << topic;
}

TEST(TopicFilter, ValidFilters) {
  for (const char* filter : {"a", "a/b", "+", "#", "a/+/c", "a/#", "+/+/#", "/", "a//b"})
    EXPECT_TRUE(valid_topic_filter(filter)) << filter;
  for (const char* filter : {"", "a#", "a/#/b", "#/a", "a+/b", "a/b+", "++", "##"})
    EXPECT_FALSE(valid_topic_filter(filter)) << filter;
  EXPECT_FALSE(valid_topic_filter(std::string("a\0b", 3)));
}

TEST(TopicFilter, ValidTopicNames) {
  for (const char* topic : {"a", "a/b", "/", "uagv/v2/acme/r1/state"})
    EXPECT_TRUE(valid_topic_name(topic)) << topic;
  for (const char* topic : {"", "a/+", "#", "a/#", "a+b"}) EXPECT_FALSE(valid_topic_name(topic)) << topic;
  EXPECT_FALSE(valid_topic_name(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace kestrun::transport
