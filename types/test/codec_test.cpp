/*
 * Exercises the codec layer beneath the message types: reading and writing single values, and the
 * field tables that drive whole records. A local record with one member of each kind stands in for
 * the real messages, and its table maps JSON keys to member pointers. Its to_json and from_json
 * hand that table to the codec, so the JSON library's own conversions run through the code under
 * test. The number tests call the value readers directly, and the table tests look at key order,
 * absent keys, failures and what a failure leaves behind.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <kestrun/types.hpp>
#include "codec.hpp"

#include "test_support.hpp"

namespace kestrun::types {
namespace {

using namespace test;

// A record of every member kind, to exercise the field tables on their own.
struct Sample {
  std::string name;
  std::uint32_t count;
  std::optional<std::int8_t> level;
  std::optional<double> ratio;
  float scale;
  std::vector<ActionScope> scopes;
  std::optional<Load> load;
  bool operator==(const Sample&) const = default;
};

// The order of entries is part of the behaviour: the required members are read in this order, then
// the optional ones, and that decides which fault is reported first. Whether a key is optional
// follows from the member's type, not from anything stated here.
constexpr auto sample_fields = std::make_tuple(
    codec::field("name", &Sample::name), codec::field("count", &Sample::count),
    codec::field("level", &Sample::level), codec::field("ratio", &Sample::ratio),
    codec::field("scale", &Sample::scale), codec::field("scopes", &Sample::scopes),
    codec::field("load", &Sample::load));

// The JSON library finds this pair by argument-dependent lookup, so both must stay in the same
// namespace as Sample.
void to_json(json& j, const Sample& v) { codec::encode(j, v, sample_fields); }
void from_json(const json& j, Sample& v) { codec::decode(j, v, sample_fields); }

template <class T>
T read_as(const json& j) {
  T value{};
  codec::read_value(j, value);
  return value;
}

TEST(NumberConversions, UnsignedThirtyTwoBit) {
  // Numbers that do not fit are reduced modulo 2^32 after the fraction is cut off, instead of
  // being refused. For example, 1e10 minus twice 4294967296 gives 1410065408, and -1.5 becomes -1
  // and then 4294967295. A value as large as -1e300 is a multiple of 2^32 and so gives 0. Booleans
  // count as 1 and 0.
  const std::vector<std::pair<json, std::uint32_t>> cases = {
      {json(true), 1u},          {json(false), 0u},
      {json(1.9), 1u},           {json(-1), 4294967295u},
      {json(4294967296LL), 0u},  {json(4294967297ULL), 1u},
      {json(-0.5), 0u},          {json(-1.5), 4294967295u},
      {json(1e10), 1410065408u}, {json(18446744073709551615ULL), 4294967295u},
      {json(-1e300), 0u},        {json(4294967295.9), 4294967295u},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read_as<std::uint32_t>(input), expected) << input;
}

TEST(NumberConversions, SignedEightBit) {
  // The same rule modulo 256, mapped into -128 to 127: 200 gives 200 - 256 = -56, -129 gives 127,
  // and 256.5 is cut to 256 and gives 0.
  const std::vector<std::pair<json, std::int8_t>> cases = {
      {json(true), 1},  {json(200), -56},   {json(-129), 127}, {json(127.9), 127},
      {json(-1.9), -1}, {json(256.5), 0},   {json(1e20), 0},   {json(-200.0), 56},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read_as<std::int8_t>(input), expected) << input;
}

TEST(NumberConversions, NonFiniteNumbersHaveNoIntegerValue) {
  const std::vector<std::pair<double, std::string>> cases = {
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "infinity"},
      {-std::numeric_limits<double>::infinity(), "-infinity"},
  };
  // NaN and the infinities have no remainder to take, so they are the numbers the integer readers
  // refuse. The message names which of the three it was, with the sign for minus infinity.
  for (const auto& [bad, name] : cases) {
    const std::string message = "Cannot convert a non-finite number (" + name + ") to an integer";
    expect_failure([&] { read_as<std::uint32_t>(json(bad)); }, runtime_error(message));
    expect_failure([&] { read_as<std::int8_t>(json(bad)); }, runtime_error(message));
  }
}

TEST(NumberConversions, FloatsAndDoubles) {
  // Integers are accepted for floating-point members. Values beyond the float range become an
  // infinity of the same sign rather than an error.
  EXPECT_EQ(read_as<double>(json(3)), 3.0);
  EXPECT_EQ(read_as<double>(json(18446744073709551615ULL)), 18446744073709551615.0);
  EXPECT_EQ(read_as<float>(json(0.1)), 0.1f);
  EXPECT_EQ(read_as<float>(json(1e39)), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_as<float>(json(-1e300)), -std::numeric_limits<float>::infinity());
  // Just above the largest float, the nearest float is still the largest one.
  constexpr float float_max = std::numeric_limits<float>::max();
  EXPECT_EQ(read_as<float>(json(3.4028235e38)), float_max);
  EXPECT_EQ(read_as<float>(json(-3.4028235e38)), -float_max);
  // The largest float is 2^128 - 2^104, so adding 2^103 lands exactly halfway to 2^128.
  // Round-half-to-even picks the upper neighbour, which a float can only hold as infinity. A plain
  // comparison with the largest float would get either this case or the one above wrong.
  EXPECT_EQ(read_as<float>(json(static_cast<double>(float_max) + 0x1p103)),
            std::numeric_limits<float>::infinity()) << "a tie rounds to even, which is infinity";
  json widened;
  // A float is widened to double before it is stored, so the text shows the exact float value's
  // digits and not "0.1".
  codec::write_value(widened, 0.1f);
  EXPECT_EQ(widened.dump(), "0.10000000149011612");
}

TEST(NumberConversions, WrongKindsAreTypeErrors) {
  struct Case {
    json input;
    std::function<void(const json&)> read;
    std::string message;
  };
  // Booleans are refused for float and double although the integer readers take them as 1 and 0.
  // The reverse does not hold either: the number 1 is no boolean.
  const std::vector<Case> cases = {
      {json(true), [](const json& j) { read_as<double>(j); }, "type must be number, but is boolean"},
      {json(true), [](const json& j) { read_as<float>(j); }, "type must be number, but is boolean"},
      {json("1"), [](const json& j) { read_as<std::uint32_t>(j); }, "type must be number, but is string"},
      {json(nullptr), [](const json& j) { read_as<std::int8_t>(j); }, "type must be number, but is null"},
      {json(1), [](const json& j) { read_as<bool>(j); }, "type must be boolean, but is number"},
      {json(nullptr), [](const json& j) { read_as<std::string>(j); }, "type must be string, but is null"},
      {json::object(), [](const json& j) { read_as<std::vector<double>>(j); }, "type must be array, but is object"},
      {json::array(), [](const json& j) { read_as<std::string>(j); }, "type must be string, but is array"},
  };
  for (const auto& c : cases) {
    expect_failure([&] { c.read(c.input); }, type_error(302, c.message));
  }
}

TEST(FieldTables, EncodeWritesRequiredKeysAlwaysAndOptionalKeysWhenSet) {
  Sample sample{};
  EXPECT_EQ(json(sample).dump(), R"({"count":0,"name":"","scale":0.0,"scopes":[]})");
  sample.level = -3;
  sample.ratio = 0.5;
  sample.scopes = {ActionScope::EDGE};
  sample.load = Load{};  // set but empty: written as null
  // A set but empty Load becomes null and an unset one leaves out its key, and that difference is
  // what lets the comparison below succeed.
  EXPECT_EQ(json(sample).dump(),
            R"({"count":0,"level":-3,"load":null,"name":"","ratio":0.5,"scale":0.0,"scopes":["EDGE"]})");
  EXPECT_EQ(json(sample).get<Sample>(), sample);
}

TEST(FieldTables, NumbersKeepTheirKind) {
  Sample sample{};
  sample.count = 7;
  sample.level = 5;
  const json j = sample;
  EXPECT_TRUE(j["count"].is_number_unsigned());
  // The library's is_number_integer is also true for unsigned numbers, so the second condition is
  // needed to show that a signed member is stored as signed. The dumped text would look the same
  // for both kinds.
  EXPECT_TRUE(j["level"].is_number_integer() && !j["level"].is_number_unsigned());
  EXPECT_TRUE(j["scale"].is_number_float());
}

TEST(FieldTables, EncodeIntoExistingValues) {
  json j = {{"name", "old"}, {"extra", 1}};
  // Encoding a record through its table merges into an existing object: it overwrites the keys it
  // writes and leaves others alone.
  to_json(j, Sample{});
  EXPECT_EQ(j["name"], "");
  EXPECT_EQ(j["extra"], 1) << "keys the record does not write stay";
  // A failed encode leaves the value as it was.
  Sample bad{};
  // ActionScope has the values 0 to 2, so 7 has no text and makes the encoder throw. The name and
  // count entries come earlier in the table, so writing keys straight into the target would
  // already have changed it.
  bad.scopes = {static_cast<ActionScope>(7)};
  json before = j;
  expect_failure([&] { to_json(j, bad); }, runtime_error("Invalid ActionScope enum value"));
  EXPECT_EQ(j, before);
  EXPECT_THROW(json converted = bad, std::runtime_error);
  json not_an_object = "text";
  expect_failure([&] { to_json(not_an_object, Sample{}); },
                 type_error(305, "cannot use operator[] with a string argument with string"));
}

TEST(FieldTables, DecodeFailuresReportTheFirstFaultInReadOrder) {
  // The order of keys in the text is irrelevant; the table decides. With "level" null and "scopes"
  // missing, the missing key is reported since it is required. Once "scopes" is there, the null is
  // reported, because null does not count as absent for an optional number.
  expect_decode_failures<Sample>({
      {R"([])", type_error(304, "cannot use at() with array")},
      {R"("x")", type_error(304, "cannot use at() with string")},
      {R"(null)", type_error(304, "cannot use at() with null")},
      {R"({})", missing_key("name")},
      {R"({"name": "n", "scale": 1, "scopes": []})", missing_key("count")},
      // Required keys are all read before any optional one.
      {R"({"name": "n", "count": 1, "level": null, "scale": 1})",
       missing_key("scopes")},
      {R"({"name": "n", "count": 1, "level": null, "scale": 1, "scopes": []})",
       type_error(302, "type must be number, but is null")},
      {R"({"name": "n", "count": 1, "scale": 1, "scopes": [], "load": {"boundingBoxReference": 1}})",
       type_error(304, "cannot use at() with number")},
      {R"({"name": "n", "count": 1, "scale": 1, "scopes": ["node"]})",
       runtime_error("Invalid actionScope string")},
  });
}

TEST(FieldTables, DecodeIgnoresUnknownKeysAndReadsNullAllOptionalRecords) {
  const auto sample = json::parse(
      R"({"name": "n", "count": 2, "scale": 0.25, "scopes": [], "load": null, "unknown": [1]})")
                          .get<Sample>();
  EXPECT_EQ(sample.name, "n");
  EXPECT_EQ(sample.scale, 0.25f);
  ASSERT_TRUE(sample.load.has_value()) << "null decodes as a set, empty all-optional record";
  EXPECT_EQ(*sample.load, Load{});
  EXPECT_FALSE(json(sample).contains("unknown"));
}

TEST(FieldTables, FailedDecodeKeepsMembersReadBeforeTheFault) {
  Sample target{};
  target.ratio = 9.0;
  // Name and count come before scale in the table and are stored by the time "x" is refused. The
  // ratio is optional and would be read only after scale, so its old 9.0 remains.
  EXPECT_THROW(from_json(json::parse(R"({"name": "n", "count": 4, "scale": "x"})"), target),
               json::type_error);
  EXPECT_EQ(target.name, "n");
  EXPECT_EQ(target.count, 4u);
  EXPECT_EQ(target.ratio, 9.0);
}

TEST(Equality, OptionalsListsAndNaN) {
  Sample a{}, b{};
  b.ratio = 0.0;
  EXPECT_NE(a, b) << "unset never equals set, even to the default";
  b = a;
  b.scopes = {ActionScope::NODE};
  EXPECT_NE(a, b);
  a.ratio = std::numeric_limits<double>::quiet_NaN();
  // A record that holds a NaN is unequal even to itself, so a round-trip check by == cannot pass
  // for it.
  EXPECT_FALSE(a == a);
  EXPECT_TRUE(a != a);
  Sample zero{}, negative_zero{};
  zero.ratio = 0.0;
  negative_zero.ratio = -0.0;
  // Equality follows floating-point rules and not the stored bits, so 0.0 and -0.0 match although
  // they print differently.
  EXPECT_EQ(zero, negative_zero);
}

}  // namespace
}  // namespace kestrun::types
