/*
 * Checks topic_base alone, with no client or broker: good names must give the exact joined text,
 * and every bad combination must throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kestrun/execution/protocol_adapter.hpp"

namespace kestrun::execution {
namespace {

TEST(TopicBase, JoinsInterfaceMajorVersionManufacturerAndSerial) {
  EXPECT_EQ(topic_base("uagv", "2.0.0", "acme", "agv-7"), "uagv/v2/acme/agv-7");
  EXPECT_EQ(topic_base("uagv", "2", "acme", "agv-7"), "uagv/v2/acme/agv-7");
  // Only the major version is used and a leading v is not doubled, so v3.1 becomes v3; spaces and
  // dots in names stay.
  EXPECT_EQ(topic_base("plant", "v3.1", "ACME Corp", "r.1"), "plant/v3/ACME Corp/r.1");
}

TEST(TopicBase, RefusesNamesThatWouldAddressOtherVehicles) {
  // The length 3 keeps the NUL and the b; without it the string would be a valid a.
  const std::string nul("a\0b", 3);
  struct Case {
    std::string interface_name, version, manufacturer, serial;
  };
  const Case cases[] = {
      {"", "2.0.0", "acme", "r1"},      {"uagv", "", "acme", "r1"},       {"uagv", "2.0.0", "", "r1"},
      {"uagv", "2.0.0", "acme", ""},    {"u/agv", "2.0.0", "acme", "r1"}, {"uagv", "2/0", "acme", "r1"},
      {"uagv", "2.0.0", "ac/me", "r1"}, {"uagv", "2.0.0", "acme", "r/1"}, {"uagv", "2.0.0", "+", "r1"},
      {"uagv", "2.0.0", "acme", "#"},   {"+", "2.0.0", "acme", "r1"},     {"uagv", "2.0.0", "acme", "r1#"},
      {"uagv", "2.0.0", nul, "r1"},     {"uagv", "2.0.0", "acme", nul},   {"uagv", ".1", "acme", "r1"},
      {"uagv", "v", "acme", "r1"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(topic_base(c.interface_name, c.version, c.manufacturer, c.serial), std::invalid_argument)
        << c.interface_name << " " << c.version << " " << c.manufacturer << " " << c.serial;
  }
}

}  // namespace
}  // namespace kestrun::execution
