/*
 * Checks that a default Connection encodes to one exact JSON text and decodes back to an equal
 * record.
 */
#include <gtest/gtest.h>
#include <kestrun/types.hpp>
using namespace kestrun::types;
TEST(Smoke, Connection) {
  Connection c;
  nlohmann::json j = c;
  EXPECT_EQ(j.dump(), R"({"connectionState":"OFFLINE","headerId":0,"manufacturer":"","serialNumber":"","timestamp":"1970-01-01T00:00:00.000Z","version":""})");
  EXPECT_EQ(j.get<Connection>(), c);
}
