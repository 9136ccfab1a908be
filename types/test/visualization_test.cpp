/*
 * Checks the JSON form of positions, velocities, loads and whole visualization messages: what is
 * written, what is rejected, what counts as equal and what a failed decode leaves behind.
 * hall_position() supplies the fully filled position that several tests share. Velocity and Load
 * encode to null when nothing is set, which makes an unset velocity and an empty one two different
 * states of a message. The last test joins the parts by taking a complete fixture through
 * decoding, comparison and encoding.
 */
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include <kestrun/types/load.hpp>
#include <kestrun/types/visualization.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {

using namespace std::chrono;
using namespace test;

// Values are given by member order, so swapping two members of the same type in the struct would
// still compile. The "every key" row below would then fail, for example by showing 0.98 as the
// deviation range.
AGVPosition hall_position() {
  return {true, 0.98, 0.02, 4.125, 7.5, -0.785, "hall-3", "hall 3, ground floor"};
}

TEST(PositionAndVelocity, RoundTrips) {
  expect_record_round_trips<AGVPosition>({
      {"required keys only", {true, {}, {}, 1.0, 2.0, 0.0, "m", {}},
       R"({"mapId":"m","positionInitialized":true,"theta":0.0,"x":1.0,"y":2.0})"},
      {"every key", hall_position(),
       R"({"deviationRange":0.02,"localizationScore":0.98,"mapDescription":"hall 3, ground floor",
           "mapId":"hall-3","positionInitialized":true,"theta":-0.785,"x":4.125,"y":7.5})"},
  });
  // With nothing set the result is null and not {}, because a json value stays null until a first
  // key is assigned to it.
  expect_record_round_trips<Velocity>({
      {"nothing set", {}, "null"},
      {"vx only", {1.0, {}, {}}, R"({"vx":1.0})"},
      {"every key", {0.5, -0.25, 0.1}, R"({"omega":0.1,"vx":0.5,"vy":-0.25})"},
  });
  // The rows differ only in the velocity: an unset one writes no key at all, while a set but empty
  // one writes the key with null.
  expect_record_round_trips<Visualization>({
      {"default", {}, R"({"headerId":0,"manufacturer":"","serialNumber":"",
                         "timestamp":"1970-01-01T00:00:00.000Z","version":""})"},
      {"empty velocity", {{}, {}, Velocity{}},
       R"({"headerId":0,"manufacturer":"","serialNumber":"",
           "timestamp":"1970-01-01T00:00:00.000Z","velocity":null,"version":""})"},
  });
}

TEST(Loads, RoundTrips) {
  expect_record_round_trips<BoundingBoxReference>({
      {"without theta", {1.0, 2.0, 0.0, {}}, R"({"x":1.0,"y":2.0,"z":0.0})"},
      {"with theta", {1.0, 2.0, 0.5, 3.0}, R"({"theta":3.0,"x":1.0,"y":2.0,"z":0.5})"},
  });
  // Presence decides whether the height is written, not its value, so 0.0 still appears.
  expect_record_round_trips<LoadDimensions>({
      {"without height", {1.2, 0.8, {}}, R"({"length":1.2,"width":0.8})"},
      {"with height", {1.2, 0.8, 0.0}, R"({"height":0.0,"length":1.2,"width":0.8})"},
  });
  expect_record_round_trips<Load>({
      {"nothing set", {}, "null"},
      {"weight only", {{}, {}, {}, {}, {}, 2.0}, R"({"weight":2.0})"},
      {"every key", {"p1", "EUR", "front", BoundingBoxReference{0.1, 0.0, 0.25, {}},
        LoadDimensions{1.2, 0.8, 1.1}, 412.5},
       R"({"boundingBoxReference":{"x":0.1,"y":0.0,"z":0.25},
           "loadDimensions":{"height":1.1,"length":1.2,"width":0.8},
           "loadId":"p1","loadPosition":"front","loadType":"EUR","weight":412.5})"},
  });
  // An array element cannot be left out the way a key can. The null holds the place of the empty
  // load, so two loads come back as two.
  expect_record_round_trips<std::vector<Load>>({
      {"an empty load is a null element", {Load{}, Load{{}, {}, {}, {}, {}, 1.0}},
       R"([null,{"weight":1.0}])"},
  });
}

TEST(AllOptionalRecords, AnythingButAnObjectDecodesToNothingSet) {
  // Empty records are written as null, so null has to decode back to an empty record for the round
  // trips above to hold. AGVPosition has required keys and rejects null instead.
  expect_all_optional_record<Velocity>();
  expect_all_optional_record<Load>();
}

TEST(AllOptionalRecords, NullVelocityInsideAMessageStaysSet) {
  const auto visualization =
      json::parse(R"({"headerId":1,"timestamp":"2023-01-01T00:00:00.000Z","version":"2.0.0",
                      "manufacturer":"m","serialNumber":"s","velocity":null})")
          .get<Visualization>();
  // The presence of the key sets the optional, even though its null value decodes to a Velocity
  // with no members set. Encoding then writes null again, so the difference between absent and
  // empty survives a full cycle.
  ASSERT_TRUE(visualization.velocity.has_value());
  EXPECT_EQ(*visualization.velocity, Velocity{});
  EXPECT_TRUE(json(visualization).at("velocity").is_null());
  // The right side has the same header and no position either, leaving the set but empty velocity
  // as the only difference.
  EXPECT_NE(visualization, (Visualization{visualization.header, {}, {}}));
}

TEST(PositionAndVelocity, DecodingFailures) {
  // The second row has two faults, a numeric flag and missing coordinates, and reports x, so x is
  // looked up before the flag is converted. A flag of 1 is not taken as true.
  expect_decode_failures<AGVPosition>({
      {"position without theta",
       R"({"x":1,"y":2,"mapId":"m","positionInitialized":true})",
       missing_key("theta")},
      {"missing x reported before a bad flag", R"({"positionInitialized":1})", missing_key("x")},
      {"initialized flag as number",
       R"({"x":1,"y":2,"theta":0,"mapId":"m","positionInitialized":1})",
       type_error(302, "type must be boolean, but is number")},
      {"map id as number",
       R"({"x":1,"y":2,"theta":0,"mapId":5,"positionInitialized":true})",
       type_error(302, "type must be string, but is number")},
      {"coordinate as text",
       R"({"x":"1","y":2,"theta":0,"mapId":"m","positionInitialized":true})",
       type_error(302, "type must be number, but is string")},
      {"null score",
       R"({"x":1,"y":2,"theta":0,"mapId":"m","positionInitialized":true,"localizationScore":null})",
       type_error(302, "type must be number, but is null")},
      {"position from null", "null", type_error(304, "cannot use at() with null")},
  });
  // A whole velocity may be null, but a single component may not: it is either absent or a number.
  expect_decode_failures<Velocity>({
      {"null vx", R"({"vx":null})", type_error(302, "type must be number, but is null")},
      {"boolean vx", R"({"vx":true})", type_error(302, "type must be number, but is boolean")},
  });
  // The order is header, then position, then velocity. The first two rows also carry a null
  // position, yet the header's error is the one reported; the row with two bad parts reports the
  // array given as position and never reaches the text in vx.
  expect_decode_failures<Visualization>({
      {"visualization without header", R"({"agvPosition":null})", missing_key("headerId")},
      {"timestamp without fraction",
       R"({"headerId":1,"timestamp":"2023-01-01T00:00:00Z","version":"2.0.0","manufacturer":"m","serialNumber":"s","agvPosition":null})",
       runtime_error("JSON parsing error for Header: Unexpected character after seconds in timestamp.")},
      {"null position", message(R"("agvPosition":null)"),
       type_error(304, "cannot use at() with null")},
      {"position fault before velocity fault",
       message(R"("agvPosition":[],"velocity":{"vx":"1"})"),
       type_error(304, "cannot use at() with array")},
      {"bad velocity", message(R"("velocity":{"omega":"fast"})"),
       type_error(302, "type must be number, but is string")},
  });
}

TEST(Loads, DecodingFailures) {
  // A load may lack any of its parts, but a nested part that is present must be complete. A
  // reference with x and y alone fails on z, and the error from the nested decoder comes through
  // unchanged.
  expect_decode_failures<Load>({
      {"null reference", R"({"boundingBoxReference":null})",
       type_error(304, "cannot use at() with null")},
      {"reference without z", R"({"boundingBoxReference":{"x":1,"y":2}})", missing_key("z")},
      {"dimensions without width", R"({"loadDimensions":{"length":1}})", missing_key("width")},
      {"dimensions as number", R"({"loadDimensions":1})",
       type_error(304, "cannot use at() with number")},
      {"id as number", R"({"loadId":7})", type_error(302, "type must be string, but is number")},
      {"null weight", R"({"weight":null})", type_error(302, "type must be number, but is null")},
  });
  expect_decode_failures<LoadDimensions>({
      {"null height", R"({"length":1,"width":1,"height":null})",
       type_error(302, "type must be number, but is null")},
  });
}

TEST(Loads, OptionalPartsDecodeWithTheirOwnDefaults) {
  // The absent theta stays unset inside the decoded reference instead of becoming 0.0, which is
  // why it does not show up in the text written back.
  const auto load = json::parse(R"({"boundingBoxReference":{"x":1,"y":2,"z":0}})").get<Load>();
  EXPECT_EQ(load, (Load{{}, {}, {}, BoundingBoxReference{1.0, 2.0, 0.0, {}}, {}, {}}));
  EXPECT_EQ(json(load).dump(), R"({"boundingBoxReference":{"x":1.0,"y":2.0,"z":0.0}})");
  EXPECT_NE((LoadDimensions{1.2, 0.8, {}}), (LoadDimensions{1.2, 0.8, 0.0}));
}

TEST(PositionAndVelocity, FailedPositionKeepsTheFormerOne) {
  // The message starts with a default header and a full position. Calling from_json on this
  // existing object, and not get(), is what lets the test see its state after the exception.
  Visualization visualization{{}, hall_position(), {}};
  const auto bad = json::parse(
      R"({"headerId":2,"timestamp":"2023-01-01T00:00:00.000Z","version":"2.0.0","manufacturer":"m","serialNumber":"s","agvPosition":{"x":1}})");
  EXPECT_THROW(from_json(bad, visualization), json::out_of_range);
  // Decoding is not all or nothing. The new header, id 2, is already in place when the position
  // fails on its missing keys, while the old position stays whole. A caller that catches the
  // exception holds a mix of both messages.
  EXPECT_EQ(visualization.header.header_id, 2u);
  ASSERT_TRUE(visualization.agv_position.has_value());
  EXPECT_EQ(visualization.agv_position->map_id, "hall-3");
}

TEST(PositionAndVelocity, EqualityLeavesTheMapOut) {
  // Two positions with the same coordinates on different maps compare equal, so code that needs to
  // notice a change of map has to compare map_id itself. Visualization inherits this, since its
  // equality compares the positions.
  const AGVPosition base = hall_position();
  AGVPosition other_map = base;
  other_map.map_id = "hall-4";
  AGVPosition other_description = base;
  other_description.map_description.reset();
  EXPECT_EQ(base, other_map);
  EXPECT_FALSE(base != other_map);
  EXPECT_EQ(base, other_description);
  EXPECT_EQ((Visualization{{}, base, {}}), (Visualization{{}, other_map, {}}));

  // Every other member does count.
  const std::vector<void (*)(AGVPosition&)> changes = {
      [](AGVPosition& p) { p.position_initialized = false; },
      [](AGVPosition& p) { p.localization_score.reset(); },
      [](AGVPosition& p) { p.deviation_range = 0.03; },
      [](AGVPosition& p) { p.x += 1; },
      [](AGVPosition& p) { p.y += 1; },
      [](AGVPosition& p) { p.theta = std::numeric_limits<double>::quiet_NaN(); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy for each round keeps earlier changes from hiding a member that is not compared.
    AGVPosition changed = base;
    changes[i](changed);
    EXPECT_NE(base, changed);
    EXPECT_FALSE(base == changed);
  }
  // NaN differs from itself, so a position holding one is not even equal to itself.
  AGVPosition nan = base;
  nan.x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
}

TEST(VisualizationMessage, FixtureRoundTripsToTheSameText) {
  const std::string text = read_fixture("visualization.json");
  const auto visualization = json::parse(text).get<Visualization>();

  Visualization expected{};
  // The sum gives 2023-06-01 at 08:15:30.456 UTC; the milliseconds matter because the fraction is
  // part of the timestamp text.
  expected.header = {981, TimePoint{sys_days{2023y / June / 1} + 8h + 15min + 30s + 456ms},
                     "2.0.0", "Acme Intralogistics", "AGV-0042"};
  expected.agv_position = hall_position();
  expected.velocity = Velocity{1.2, 0.0, -0.05};
  EXPECT_EQ(visualization, expected);
  // Equality skips the description, so the check above would pass even if it were lost. The map id
  // is skipped too and is covered by the text comparison below.
  EXPECT_EQ(visualization.agv_position->map_description, expected.agv_position->map_description);
  EXPECT_EQ(fixture_text(visualization), text);
}

}  // namespace
}  // namespace kestrun::types
