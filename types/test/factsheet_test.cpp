/*
 * Checks the vehicle factsheet, a message made of a header and nested blocks, in both JSON
 * directions. The fixture tests start from one complete document and derive variants from it,
 * mostly by merge patch, so that each variant differs only in the point under test. The remaining
 * tests start from default records or small texts and cover the default encoding, single blocks,
 * equality and failed encodes. Together they fix which blocks are read strictly, which accept
 * anything, and which fault wins when a document has several.
 */
#include <chrono>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <kestrun/types/factsheet.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {
using namespace test;
using namespace std::chrono_literals;

// A realistic forklift factsheet: every block filled, written as the encoder writes it.
class FactsheetFixture : public ::testing::Test {
 protected:
  // Must be declared before the parsed document, since members are initialised in declaration
  // order and the document is parsed from this text.
  const std::string text = read_fixture("factsheet.json");
  const json document = json::parse(text);

  // The fixture changed by a JSON merge patch (a null in the patch removes the key).
  json patched(const char* patch) const {
    // Patches a copy and leaves the shared document alone. Nested objects are merged key by key,
    // so a patch can touch a single member of a block, while arrays and plain values replace what
    // was there.
    json j = document;
    j.merge_patch(json::parse(patch));
    return j;
  }
};

TEST_F(FactsheetFixture, DecodesAndEncodesBackToTheSameText) {
  const auto factsheet = document.get<Factsheet>();
  // Comparing texts also catches members that are written under a wrong key or dropped, which
  // equality between two decoded records could miss.
  EXPECT_EQ(fixture_text(factsheet), text);
  EXPECT_TRUE(json(factsheet).get<Factsheet>() == factsheet);
}

TEST_F(FactsheetFixture, DecodedValues) {
  const auto factsheet = document.get<Factsheet>();
  EXPECT_EQ(factsheet.header.header_id, 42u);
  // This is 2024-05-14 08:30:15.250 UTC, so the fraction of a second has to survive decoding.
  EXPECT_EQ(factsheet.header.timestamp.time_since_epoch(), 1715675415250ms);
  EXPECT_EQ(factsheet.type_specification.agv_kinematic, AGVKinematic::THREEWHEEL);
  EXPECT_EQ(factsheet.type_specification.localization_types,
            (std::vector<std::string>{"NATURAL", "REFLECTOR"}));
  EXPECT_EQ(factsheet.physical_parameters.angular_speed_max, std::optional<double>(0.8));
  // The interval is held as a float, so the expected value needs the f suffix: 0.1 as a double is
  // a different number. The optional maxima and times in this test are doubles.
  EXPECT_EQ(factsheet.protocol_limits.timing.min_order_interval, 0.1f);
  EXPECT_EQ(factsheet.protocol_limits.max_array_lens.state_loads, std::optional<std::uint32_t>(1));
  EXPECT_EQ(factsheet.protocol_features.agv_actions.size(), 7u);
  // The ASSERT guards the access through the optional below it, which would be undefined on an
  // unset one. The at() call then throws if the list is too short.
  ASSERT_TRUE(factsheet.agv_geometry.wheel_definitions.has_value());
  EXPECT_EQ(factsheet.agv_geometry.wheel_definitions->at(1).type, WheelDefinitionType::FIXED);
  ASSERT_TRUE(factsheet.load_specification.load_sets.has_value());
  EXPECT_EQ(factsheet.load_specification.load_sets->at(0).pick_time, std::optional<double>(12.5));
  EXPECT_FALSE(factsheet.localization_parameters.has_value());
}

// These two blocks have only optional content, and the key itself is the sole requirement. Null,
// an empty object and even the wrong JSON kind decode to an empty block, which is then written as
// null. Input such as 5 therefore does not come back as it was.
TEST_F(FactsheetFixture, AllOptionalBlocksAreRequiredKeysThatMayHoldAnything) {
  struct Block {
    const char* key;
    std::function<bool(const Factsheet&)> is_empty;
  };
  const std::vector<Block> blocks{
      {"agvGeometry", [](const Factsheet& f) { return f.agv_geometry == AGVGeometry{}; }},
      {"loadSpecification", [](const Factsheet& f) { return f.load_specification == LoadSpecification{}; }},
  };
  for (const auto& [block, is_empty] : blocks) {
    SCOPED_TRACE(block);
    json missing = document;
    missing.erase(block);
    expect_failure([&] { (void)missing.get<Factsheet>(); }, missing_key(block));
    for (const char* value : {"null", "{}", "5", "\"none\"", "[]"}) {
      json j = document;
      // Assigned directly because a merge patch could not express these cases: null would remove
      // the key, and an empty object would leave the filled block unchanged.
      j[block] = json::parse(value);
      const auto factsheet = j.get<Factsheet>();
      EXPECT_TRUE(is_empty(factsheet));
      EXPECT_TRUE(json(factsheet).at(block).is_null());
    }
  }
}

TEST_F(FactsheetFixture, LocalizationParametersIsFreeText) {
  const auto factsheet = patched(R"({"localizationParameters":"reflector map v3"})").get<Factsheet>();
  EXPECT_EQ(factsheet.localization_parameters, std::optional<std::string>("reflector map v3"));
  EXPECT_EQ(json(factsheet).at("localizationParameters"), "reflector map v3");
}

TEST_F(FactsheetFixture, DecodeFailures) {
  struct PatchFailure {
    const char* patch;
    Failure expected;
  };
  // A null in a patch removes the key, so those cases test missing keys, not null values. Where
  // two keys are removed, the expected error fixes the reading order: physicalParameters before
  // agvGeometry, the type specification before protocolFeatures, and speedMin before length.
  // Removing seriesDescription does no harm by itself, as it is optional. The timestamp case shows
  // that the fraction of a second is mandatory, and that header faults carry a prefix of their
  // own.
  const std::vector<PatchFailure> cases{
      {R"({"physicalParameters":null,"agvGeometry":null})",
       missing_key("physicalParameters")},
      {R"({"typeSpecification":{"agvClass":null},"protocolFeatures":null})",
       missing_key("agvClass")},
      {R"({"typeSpecification":{"agvKinematic":"diff"}})", runtime_error("Invalid agvKinematic string")},
      {R"({"typeSpecification":{"agvClass":"Carrier"}})", runtime_error("Invalid agvClass string")},
      {R"({"typeSpecification":{"maxLoadMass":true}})",
       type_error(302, "type must be number, but is boolean")},
      {R"({"typeSpecification":{"navigationTypes":"AUTONOMOUS"}})",
       type_error(302, "type must be array, but is string")},
      {R"({"typeSpecification":{"navigationTypes":[1]}})",
       type_error(302, "type must be string, but is number")},
      {R"({"typeSpecification":{"seriesDescription":null,"seriesName":null}})",
       missing_key("seriesName")},
      {R"({"physicalParameters":{"speedMin":null,"length":null}})",
       missing_key("speedMin")},
      {R"({"physicalParameters":{"accelerationMax":null}})",
       missing_key("accelerationMax")},
      {R"({"physicalParameters":{"angularSpeedMin":"slow"}})",
       type_error(302, "type must be number, but is string")},
      {R"({"typeSpecification":"FL-2000"})", type_error(304, "cannot use at() with string")},
      {R"({"physicalParameters":[]})", type_error(304, "cannot use at() with array")},
      {R"({"protocolLimits":5})", type_error(304, "cannot use at() with number")},
      {R"({"protocolFeatures":true})", type_error(304, "cannot use at() with boolean")},
      {R"({"localizationParameters":{}})",
       type_error(302, "type must be string, but is object")},
      {R"({"timestamp":"2024-05-14T08:30:15Z"})",
       runtime_error("JSON parsing error for Header: Unexpected character after seconds in timestamp.")},
      // The header is read before any block.
      {R"({"headerId":null,"typeSpecification":null})",
       missing_key("headerId")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    const json j = patched(c.patch);
    expect_failure([&] { (void)j.get<Factsheet>(); }, c.expected);
  }
  // Null values cannot be set through a merge patch.
  json null_text = document;
  // The parameter text may be absent but not null, which differs from the all-optional blocks
  // above, where null is accepted.
  null_text["localizationParameters"] = nullptr;
  expect_failure([&] { (void)null_text.get<Factsheet>(); },
                 type_error(302, "type must be string, but is null"));
  expect_decode_failures<Factsheet>({
      {"{}", missing_key("headerId")},
      {R"("factsheet")", type_error(304, "cannot use at() with string")},
  });
}

TEST(Factsheet, DefaultEncodingAndBack) {
  const Factsheet factsheet{};
  const json encoded = factsheet;
  // Blocks with only optional content appear as null, including the two limits nested in
  // protocolLimits, whereas blocks with required members are written out in full. The unset
  // optional texts have no key at all. Object keys come out sorted, so the expected text is
  // independent of the encoder's writing order.
  EXPECT_EQ(encoded.dump(),
            R"({"agvGeometry":null,"headerId":0,"loadSpecification":null,"manufacturer":"",)"
            R"("physicalParameters":{"accelerationMax":0.0,"decelerationMax":0.0,"heightMax":0.0,)"
            R"("heightMin":0.0,"length":0.0,"speedMax":0.0,"speedMin":0.0,"width":0.0},)"
            R"("protocolFeatures":{"agvActions":[],"optionalParameters":[]},)"
            R"("protocolLimits":{"maxArrayLens":null,"maxStringLens":null,)"
            R"("timing":{"minOrderInterval":0.0,"minStateInterval":0.0}},"serialNumber":"",)"
            R"("timestamp":"1970-01-01T00:00:00.000Z","typeSpecification":{"agvClass":"FORKLIFT",)"
            R"("agvKinematic":"DIFF","localizationTypes":[],"maxLoadMass":0.0,"navigationTypes":[],)"
            R"("seriesName":""},"version":""})");
  EXPECT_TRUE(encoded.get<Factsheet>() == factsheet);

  // Encoding replaces whatever the value held.
  json reused = {{"stale", 1}, {"headerId", "x"}};
  // The stale key must vanish here, unlike with records encoded straight through a field table,
  // which keep foreign keys in the target.
  to_json(reused, factsheet);
  EXPECT_EQ(reused, encoded);
}

TEST(Factsheet, BlockRoundTrips) {
  // The mass 500 is read into a floating-point member and comes back as 500.0, which is why the
  // expected text is spelled out. Repeated entries in a list are kept.
  expect_round_trips<TypeSpecification>({
      {R"({"agvClass":"CARRIER","agvKinematic":"OMNI","localizationTypes":["DMC","DMC"],)"
       R"("maxLoadMass":500,"navigationTypes":[],"seriesName":"C1"})",
       R"({"agvClass":"CARRIER","agvKinematic":"OMNI","localizationTypes":["DMC","DMC"],)"
       R"("maxLoadMass":500.0,"navigationTypes":[],"seriesName":"C1"})"},
  });
  // The codec does no range checks, so a caller that relies on sensible limits has to test them
  // itself.
  expect_round_trips<PhysicalParameters>({
      // Unchecked values (minimum above maximum, negative width) stay as they are.
      {R"({"accelerationMax":1.0,"decelerationMax":1.0,"heightMax":1.0,"heightMin":2.0,)"
       R"("length":1.0,"speedMax":1.0,"speedMin":3.0,"width":-1.0})", ""},
  });
}

TEST(Factsheet, Equality) {
  Factsheet a{};
  a.header.timestamp = TimePoint(1'700'000'000'123'000'000ns);
  Factsheet b = a;
  // The base time ends on a whole millisecond, so adding 876,543 ns, less than the 1,000,000 ns in
  // a millisecond, does not reach the next one.
  b.header.timestamp += 876'543ns;  // still within the same millisecond
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);

  // The three steps compare a list of one with no list, then with an engaged empty list, and
  // finally with a list of one default wheel. Only the last is equal.
  b.agv_geometry.wheel_definitions = std::vector<WheelDefinition>(1);
  EXPECT_TRUE(a != b);
  a.agv_geometry.wheel_definitions = std::vector<WheelDefinition>{};
  EXPECT_TRUE(a != b);
  a.agv_geometry.wheel_definitions->emplace_back();
  EXPECT_TRUE(a == b);

  PhysicalParameters with_nan{};
  // One NaN makes the block unequal to itself, as usual for floating-point comparison.
  with_nan.speed_max = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(with_nan != with_nan);

  TypeSpecification described{};
  described.series_description = "";
  // An engaged description differs from an absent one even when it holds no text, matching the
  // encoder, which writes optional keys only when set.
  EXPECT_TRUE(described != TypeSpecification{});
}

// A failed encode leaves the target as it was and, under the leak checker, loses no memory,
// also when the target is a JSON value still under construction.
TEST(Factsheet, EncodeFailuresLeaveTheTargetUnchanged) {
  Factsheet factsheet{};
  factsheet.header.serial_number = "S1";
  // AGVClass has four values, 0 to 3, so 4 is the first without a text. The fault sits inside a
  // nested block, behind the header.
  factsheet.type_specification.agv_class = static_cast<AGVClass>(4);
  expect_failure([&] { json j = factsheet; }, runtime_error("Invalid AGVClass enum value"));

  json target = {{"kept", true}};
  // A successful encode would replace the old content, so the new value has to be complete before
  // the target is touched.
  expect_failure([&] { to_json(target, factsheet); }, runtime_error("Invalid AGVClass enum value"));
  EXPECT_EQ(target.dump(), R"({"kept":true})");

  // The class must be valid again first; otherwise its error could be reported in place of the one
  // for the kinematic.
  factsheet.type_specification.agv_class = AGVClass::TUGGER;
  factsheet.type_specification.agv_kinematic = static_cast<AGVKinematic>(-1);
  expect_failure([&] { json j = factsheet; }, runtime_error("Invalid AGVKinematic enum value"));
}

}  // namespace
}  // namespace kestrun::types
