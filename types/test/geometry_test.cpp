/*
 * Holds the geometry records of a factsheet to their JSON form, both in what decodes and in what
 * is refused. Each test passes small tables of JSON texts to templated helpers, naming the record
 * type as the template argument, so a new case is usually one more table row. The first tests
 * cover accepted input and the values it gives, the middle ones cover decoding into a filled
 * record and equality, and the last two pin the exact exception for bad text and for an enum value
 * without a name. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <kestrun/types/geometry.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {
using namespace test;

// Only these two records qualify, because the others tested here have required keys and report a
// missing one as an error.
TEST(Geometry, AllOptionalRecordsAcceptAnyNonObject) {
  expect_all_optional_record<AGVGeometry>();
  expect_all_optional_record<LoadSpecification>();
}

// In each pair the second text is the expected encoding, and an empty one means the input comes
// back unchanged. Inputs are therefore written without spaces and with sorted keys, as nlohmann's
// dump() prints them. A row needs its own second text when encoding normalizes something, such as
// an integer given for a floating-point member.
TEST(Geometry, RoundTrips) {
  expect_round_trips<WheelDefinition>({
      {R"({"centerDisplacement":0.0,"constraints":"max 30 deg","diameter":0.2,"isActiveDriven":true,)"
       R"("isActiveSteered":false,"position":{"theta":1.5707963267948966,"x":0.5,"y":-0.3},"type":"MECANUM","width":0.08})", ""},
      // Without "constraints" and "theta" both stay unset and are not written.
      {R"({"centerDisplacement":0.05,"diameter":0.1,"isActiveDriven":false,"isActiveSteered":false,)"
       R"("position":{"x":-0.4,"y":0},"type":"CASTER","width":0.04})",
       R"({"centerDisplacement":0.05,"diameter":0.1,"isActiveDriven":false,"isActiveSteered":false,)"
       R"("position":{"x":-0.4,"y":0.0},"type":"CASTER","width":0.04})"},
  });
  // The list of points is a required member, so an empty one is still written as [] and the key
  // never disappears.
  expect_round_trips<Envelope2d>({
      {R"({"polygonPoints":[],"set":"empty"})", ""},
      {R"({"description":"unloaded","polygonPoints":[{"x":0.6,"y":0.4},{"x":-0.6,"y":0.4},{"x":-0.6,"y":-0.4}],"set":"default"})", ""},
  });
  expect_round_trips<Envelope3d>({
      {R"({"format":"DXF","set":"default"})", ""},
      {R"({"data":"{\"solid\": [1, 2]}","description":"body","format":"STEP","set":"s","url":"ftp://example.com/body.step"})", ""},
  });
  // An empty list and an absent list are different states here: the first row keeps
  // "wheelDefinitions":[] and writes no other key. An unknown key is ignored on reading and so is
  // gone from the output.
  expect_round_trips<AGVGeometry>({
      {R"({"wheelDefinitions":[]})", ""},
      {R"({"envelopes2d":[],"envelopes3d":[],"wheelDefinitions":[]})", ""},
      {R"({"envelopes3d":[{"format":"DXF","set":"a"}],"unknown":true})", R"({"envelopes3d":[{"format":"DXF","set":"a"}]})"},
  });
  // Only the load type and the set name are needed. In the last row maxWeight 10 is stored as a
  // floating-point number and printed as 10.0.
  expect_round_trips<LoadSet>({
      {R"({"loadType":"EPAL","setName":"DEFAULT"})", ""},
      {R"({"agvAccelerationLimit":0.5,"agvDecelerationLimit":0.6,"agvSpeedLimit":1.0,)"
       R"("boundingBoxReference":{"theta":0.0,"x":0.0,"y":0.0,"z":0.1},"description":"pallets",)"
       R"("dropTime":8.0,"loadDimensions":{"height":1.2,"length":1.2,"width":0.8},)"
       R"("loadPositions":["front","rear"],"loadType":"EPAL","maxLoadHandlingDepth":0.9,)"
       R"("maxLoadHandlingHeight":2.5,"maxLoadHandlingTilt":0.1,"maxWeight":1000.0,)"
       R"("minLoadHandlingDepth":0.1,"minLoadHandlingHeight":0.05,"minLoadHandlingTilt":-0.1,)"
       R"("pickTime":7.5,"setName":"SET1"})", ""},
      {R"({"loadType":"EPAL","maxWeight":10,"setName":"S"})", R"({"loadType":"EPAL","maxWeight":10.0,"setName":"S"})"},
  });
  // Positions form a plain list, so "front" given twice stays twice and in order.
  expect_round_trips<LoadSpecification>({
      {R"({"loadPositions":[]})", ""},
      {R"({"loadPositions":["front","front"],"loadSets":[{"loadType":"EPAL","setName":"DEFAULT"}]})", ""},
  });
}

TEST(Geometry, DecodedValues) {
  const auto wheel = json::parse(
      R"({"type":"MECANUM","isActiveDriven":true,"isActiveSteered":true,"position":{"x":1,"y":2},)"
      R"("diameter":0.2,"width":0.1,"centerDisplacement":0})").get<WheelDefinition>();
  // The number behind the enumerator is pinned as well as its name. EncodeFailures relies on 4
  // having no name, so adding or reordering enumerators means revisiting both tests.
  EXPECT_EQ(wheel.type, WheelDefinitionType::MECANUM);
  EXPECT_EQ(static_cast<int>(wheel.type), 3);
  EXPECT_FALSE(wheel.constraints.has_value());
  EXPECT_FALSE(wheel.position.theta.has_value());
  EXPECT_EQ(wheel.position.x, 1.0);

  // The optional list must be set although it has no elements, which is also what makes the record
  // unequal to a default one.
  const auto geometry = json::parse(R"({"wheelDefinitions":[]})").get<AGVGeometry>();
  ASSERT_TRUE(geometry.wheel_definitions.has_value());
  EXPECT_TRUE(geometry.wheel_definitions->empty());
  EXPECT_TRUE(geometry != AGVGeometry{});

  // Comparing with a record built by hand also shows that the members absent from the text keep
  // their default state.
  const auto set = json::parse(R"({"setName":"a","loadType":"b"})").get<LoadSet>();
  LoadSet expected{};
  expected.set_name = "a";
  expected.load_type = "b";
  EXPECT_TRUE(set == expected);
}

// Calls from_json on a record that already has content, which get<T>() on a fresh record would not
// exercise.
TEST(Geometry, DecodingReplacesListsWhole) {
  AGVGeometry geometry{};
  // Two old elements against one decoded element tell the outcomes apart: appending would give
  // three, overwriting in place would leave two, and replacing gives one.
  geometry.envelopes2d = std::vector<Envelope2d>(2);
  geometry.envelopes3d = std::vector<Envelope3d>(1);
  from_json(json::parse(R"({"envelopes2d":[{"set":"x","polygonPoints":[]}]})"), geometry);
  ASSERT_EQ(geometry.envelopes2d->size(), 1u);
  EXPECT_EQ(geometry.envelopes2d->front().set, "x");
  EXPECT_EQ(geometry.envelopes3d->size(), 1u);  // absent key: left as it was
}

// The records differ only in a pick time two levels down, 5.0 against 6.0, so the comparison has
// to reach through the optional list into its elements.
TEST(Geometry, Equality) {
  LoadSet quick{};
  quick.pick_time = 5.0;
  LoadSet slow = quick;
  slow.pick_time = 6.0;
  LoadSpecification a{};
  a.load_sets = std::vector<LoadSet>{quick};
  LoadSpecification b{};
  b.load_sets = std::vector<LoadSet>{slow};
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == b);

  // An empty string that is set must not compare equal to an unset member.
  Envelope3d inline_data{};
  inline_data.data = "";
  // The pairs cover unset with unset, unset with set, and set with set, checking that != stays the
  // exact negation of == in each.
  for (const auto& [left, right] : std::vector<std::pair<Envelope3d, Envelope3d>>{
           {Envelope3d{}, Envelope3d{}}, {Envelope3d{}, inline_data}, {inline_data, inline_data}}) {
    EXPECT_EQ(left != right, !(left == right));
  }
  EXPECT_TRUE(Envelope3d{} != inline_data);

  // The added point is itself default-constructed, so the number of points is the only difference.
  Envelope2d one_point{};
  one_point.polygon_points.push_back(PolygonPoint{});
  EXPECT_TRUE(one_point != Envelope2d{});
}

TEST(Geometry, DecodeFailures) {
  // A valid wheel changed by a JSON merge patch (a null in the patch removes the key).
  const auto wheel = [](const char* patch) {
    // The patch works on nested objects too: {"position":{"x":null}} removes x and leaves y, while
    // an array given for position replaces the whole object.
    json j = json::parse(R"({"type":"DRIVE","isActiveDriven":true,"isActiveSteered":false,)"
                         R"("position":{"x":0,"y":0},"diameter":0.2,"width":0.1,"centerDisplacement":0})");
    j.merge_patch(json::parse(patch));
    return j.dump();
  };
  // Enum texts are case-sensitive, and the number 3 is refused although it is the value behind
  // MECANUM. Where two keys are removed, the error names isActiveSteered, since it is read before
  // width.
  expect_decode_failures<WheelDefinition>({
      {wheel(R"({"type":"mecanum"})"), runtime_error("Invalid wheelDefinitionType string")},
      {wheel(R"({"type":3})"), type_error(302, "type must be string, but is number")},
      {wheel(R"({"isActiveDriven":1})"), type_error(302, "type must be boolean, but is number")},
      {wheel(R"({"position":[0,0]})"), type_error(304, "cannot use at() with array")},
      {wheel(R"({"position":{"x":null}})"), missing_key("x")},
      {wheel(R"({"position":{"theta":"north"}})"), type_error(302, "type must be number, but is string")},
      {wheel(R"({"constraints":7})"), type_error(302, "type must be string, but is number")},
      {wheel(R"({"isActiveSteered":null,"width":null})"), missing_key("isActiveSteered")},
      {"[]", type_error(304, "cannot use at() with array")},
  });
  // A bad element fails the whole list even after a good one: the first point decodes, then the
  // number 3 has no keys to look up.
  expect_decode_failures<Envelope2d>({
      {R"({"set":"a"})", missing_key("polygonPoints")},
      {R"({"set":"a","polygonPoints":[{"x":1,"y":1},3]})", type_error(304, "cannot use at() with number")},
      {R"({"set":"a","polygonPoints":[{"x":true,"y":1}]})", type_error(302, "type must be number, but is boolean")},
  });
  // Data given as a JSON object or array is refused; it has to arrive as a string holding escaped
  // JSON, as in the round-trip case.
  expect_decode_failures<Envelope3d>({
      {R"({"set":"a","format":"DXF","data":{}})", type_error(302, "type must be string, but is object")},
      {R"({"set":"a","format":"DXF","data":[1]})", type_error(302, "type must be string, but is array")},
      {R"({"format":"DXF"})", missing_key("set")},
  });
  // Leaving an optional key out is allowed, but giving it null is not: null is read as a value of
  // the wrong type.
  expect_decode_failures<AGVGeometry>({
      {R"({"wheelDefinitions":{}})", type_error(302, "type must be array, but is object")},
      {R"({"wheelDefinitions":null})", type_error(302, "type must be array, but is null")},
      {R"({"envelopes3d":["DXF"]})", type_error(304, "cannot use at() with string")},
      // Keys are read in member order: the wheels' fault is reported first.
      {R"({"envelopes2d":5,"wheelDefinitions":[{}]})", missing_key("type")},
  });
  // An optional nested record is checked in full once its key is present, so a bounding box
  // reference without z fails.
  expect_decode_failures<LoadSet>({
      {R"({"setName":"a","loadType":"b","maxWeight":null})", type_error(302, "type must be number, but is null")},
      {R"({"setName":"a","loadType":"b","boundingBoxReference":{"x":0,"y":0}})", missing_key("z")},
      {R"({"setName":"a","loadType":"b","loadDimensions":"1x1"})", type_error(304, "cannot use at() with string")},
      {R"({"loadType":"b"})", missing_key("setName")},
  });
  expect_decode_failures<LoadSpecification>({
      {R"({"loadSets":[5]})", type_error(304, "cannot use at() with number")},
      {R"({"loadPositions":["front",1]})", type_error(302, "type must be string, but is number")},
      {R"({"loadPositions":"front"})", type_error(302, "type must be array, but is string")},
  });
}

TEST(Geometry, EncodeFailures) {
  WheelDefinition wheel{};
  // The cast itself is well defined because a scoped enum has a fixed underlying type, so the
  // failure comes from the encoder.
  wheel.type = static_cast<WheelDefinitionType>(4);
  expect_failure([&] { json j = wheel; }, runtime_error("Invalid WheelDefinitionType enum value"));
  // The same exception must come out unchanged when the wheel sits in a list inside another
  // record.
  AGVGeometry geometry{};
  geometry.wheel_definitions = std::vector<WheelDefinition>{wheel};
  expect_failure([&] { json j = geometry; }, runtime_error("Invalid WheelDefinitionType enum value"));
}

}  // namespace
}  // namespace kestrun::types
