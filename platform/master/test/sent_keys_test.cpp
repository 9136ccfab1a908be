// What the master remembers of the orders and instant actions it sent a vehicle, for duplicate
// checks: the last 1,024 of each, in little room however many were sent.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../src/vehicle_book.hpp"

namespace kestrun::master::test {
namespace {

using detail::NodeRef;
using detail::OrderKey;
using detail::SentInstantActionIds;
using detail::SentOrderKeys;

OrderKey key(int n) { return {"order-" + std::to_string(n / 4), static_cast<std::uint32_t>(n % 4)}; }

TEST(SentOrderKeysTest, RemembersTheLastThousandOfTenThousandAndWhereTheRecentOnesEnd) {
  constexpr int sent = 10000;
  SentOrderKeys keys;
  for (int n = 0; n < sent; ++n) keys.add(key(n), NodeRef{"end-" + std::to_string(n), 2});
  int remembered = 0;
  for (int n = 0; n < sent; ++n) remembered += keys.contains(key(n)) ? 1 : 0;
  EXPECT_EQ(remembered, static_cast<int>(SentOrderKeys::capacity));
  for (int n = sent - static_cast<int>(SentOrderKeys::capacity); n < sent; ++n)
    ASSERT_TRUE(keys.contains(key(n))) << n;
  EXPECT_FALSE(keys.contains({"order-0", 5}));  // never sent

  // Only the most recent ones still say where they end.
  const NodeRef* last = keys.end_of(key(sent - 1));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, (NodeRef{"end-" + std::to_string(sent - 1), 2}));
  EXPECT_NE(keys.end_of(key(sent - static_cast<int>(SentOrderKeys::exact_capacity))), nullptr);
  EXPECT_EQ(keys.end_of(key(sent - static_cast<int>(SentOrderKeys::exact_capacity) - 1)), nullptr);

  // A sent one taken back (its send failed, or it was given up) may be sent again.
  keys.remove(key(sent - 1));
  keys.remove(key(sent - 500));
  EXPECT_FALSE(keys.contains(key(sent - 1)));
  EXPECT_FALSE(keys.contains(key(sent - 500)));
  EXPECT_EQ(keys.end_of(key(sent - 1)), nullptr);
  keys.add(key(sent - 1));
  EXPECT_TRUE(keys.contains(key(sent - 1)));
}

// A resent order is remembered once: it takes no second place among the 1,024.
TEST(SentOrderKeysTest, AddingOneAgainTakesNoSecondPlace) {
  SentOrderKeys keys;
  keys.add({"o", 0}, NodeRef{"b", 2});
  for (int n = 0; n < 1022; ++n) keys.add(key(n));
  keys.add({"o", 0});
  keys.add(key(5000));
  keys.add(key(5001));  // the 1,025th: "o" is forgotten by digest, the next oldest stays
  EXPECT_TRUE(keys.contains(key(0)));
}

TEST(SentInstantActionIdsTest, RemembersTheLastThousand) {
  SentInstantActionIds ids;
  for (int n = 0; n < 3000; ++n) ids.add("action-" + std::to_string(n));
  for (int n = 3000 - static_cast<int>(SentInstantActionIds::capacity); n < 3000; ++n)
    ASSERT_TRUE(ids.contains("action-" + std::to_string(n))) << n;
  EXPECT_FALSE(ids.contains("action-0"));
  EXPECT_FALSE(ids.contains("action-3000"));
}

}  // namespace
}  // namespace kestrun::master::test
