/*
 * Pins the text form of timestamps, the JSON form of the header and connection records, and the
 * protocol's constant texts. Time points count signed nanoseconds from 1970, while the text
 * written carries milliseconds, so much of the code deals with which way the lost digits round.
 * Formatting rounds toward the past, header equality truncates toward zero, and parsing keeps up
 * to nine decimal digits. Header decoding runs the timestamp parser between other keys, so its
 * errors surface there with the same text. A connection reads and writes the header's keys at its
 * own top level.
 */
#include <gtest/gtest.h>

#include <kestrun/types.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {

using namespace test;

// Negative values give times before 1970.
TimePoint at(std::int64_t nanos) { return TimePoint(std::chrono::nanoseconds(nanos)); }

// As nanoseconds these limits fall in the years 2262 and 1677, which bound every timestamp that
// can be held.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

TEST(Timestamp, FormatsUtcWithMilliseconds) {
  // Flooring matters only below zero: -1 ns becomes millisecond -1, which is 999 ms into the last
  // second of 1969. Plain integer division would give 0 and print a time in 1970. The lowest value
  // floors to .145 in the same way, although its exact fraction is .145224192.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1672531200123456789, "2023-01-01T00:00:00.123Z"},
      {951782400000000000, "2000-02-29T00:00:00.000Z"},
      {1709280930250000000, "2024-03-01T08:15:30.250Z"},
      {int64_max, "2262-04-11T23:47:16.854Z"},
      // Before the epoch the digits below the millisecond round toward the past.
      {-1, "1969-12-31T23:59:59.999Z"},
      {-500000000, "1969-12-31T23:59:59.500Z"},
      {-86400000000000, "1969-12-31T00:00:00.000Z"},
      {int64_min, "1677-09-21T00:12:43.145Z"},
  };
  for (const auto& [nanos, text] : cases) EXPECT_EQ(format_timestamp(at(nanos)), text) << nanos;
}

TEST(Timestamp, ParsesDecimalFractions) {
  // Digits after the point are a decimal fraction, not a count of milliseconds: ".5" is 500 ms and
  // ".12" is 120 ms. A tenth digit is dropped without rounding, and leading spaces are skipped.
  // February 31 is three days past the 28th, so it reads as March 3. The last row is the earliest
  // whole millisecond that fits in the range.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2023-01-01T00:00:00.123Z", 1672531200123000000},
      {"2023-01-01T00:00:00.500Z", 1672531200500000000},
      {"2023-01-01T00:00:00.050Z", 1672531200050000000},
      {"2023-01-01T00:00:00.5Z", 1672531200500000000},
      {"2023-01-01T00:00:00.12Z", 1672531200120000000},
      {"2023-01-01T00:00:00.123456789Z", 1672531200123456789},
      {"2023-01-01T00:00:00.1234567891Z", 1672531200123456789},
      {"  2023-01-01T00:00:00.000Z", 1672531200000000000},
      {"2023-02-31T00:00:00.000Z", 1677801600000000000},  // carries into March, as timegm does
      {"1969-12-31T23:59:59.999Z", -1000000},
      {"1969-12-31T23:59:59.500Z", -500000000},
      {"2262-04-11T23:47:16.854775807Z", int64_max},
      {"1677-09-21T00:12:43.146Z", -9223372036854000000},
  };
  for (const auto& [text, nanos] : cases) {
    EXPECT_EQ(parse_timestamp(text).time_since_epoch().count(), nanos) << text;
  }
}

TEST(Timestamp, RejectsMalformedTexts) {
  const std::string prefix = "JSON parsing error for Header: ";
  // This text covers everything up to the decimal point, so an empty string, month 13 and hour 24
  // report it as well as a missing fraction.
  const std::string after_seconds = prefix + "Unexpected character after seconds in timestamp.";
  // At least one digit must follow the point directly; a sign or a space there is refused.
  const std::string milliseconds = prefix + "Failed to parse milliseconds from timestamp.";
  // The Z must come straight after the digits and end the text, so trailing characters are refused
  // although leading spaces are not.
  const std::string expected_z = prefix + "Expected 'Z' at the end of timestamp to indicate UTC.";
  // Range is a matter for texts that are otherwise well formed. The upper limit ends in
  // .854775807, so .854 fits and .855 does not.
  const std::string out_of_range = prefix + "Timestamp out of range.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", after_seconds},
      {"2023-01-01T00:00:00Z", after_seconds},
      {"2023-01-01 00:00:00.000Z", after_seconds},
      {"2023-13-01T00:00:00.000Z", after_seconds},
      {"2023-01-01T24:00:00.000Z", after_seconds},
      {"2023-01-01T00:00:00", after_seconds},
      {"2023-01-01T00:00:00.Z", milliseconds},
      {"2023-01-01T00:00:00.", milliseconds},
      {"2023-01-01T00:00:00.-5Z", milliseconds},
      {"2023-01-01T00:00:00. 5Z", milliseconds},
      {"2023-01-01T00:00:00.123", expected_z},
      {"2023-01-01T00:00:00.123+01:00", expected_z},
      {"2023-01-01T00:00:00.123Zjunk", expected_z},
      {"2023-01-01T00:00:00.123ZZ", expected_z},
      {"2023-01-01T00:00:00.123 Z", expected_z},
      {"2262-04-11T23:47:16.855Z", out_of_range},
      {"9999-12-31T23:59:59.999Z", out_of_range},
      {"1677-09-21T00:12:43.145224191Z", out_of_range},
      // In range, but its millisecond is not: it could not be written back and read again.
      {"1677-09-21T00:12:43.145224192Z", out_of_range},
      {"0000-01-01T00:00:00.000Z", out_of_range},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    expect_failure([&] { (void)parse_timestamp(text); }, runtime_error(message));
  }
}

TEST(Timestamp, RoundTripsAtMillisecondResolution) {
  // The lowest 64-bit value is left out because its text, ending in .145Z, lies before the range
  // and would be refused on reading.
  for (std::int64_t nanos : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1672531200123456789},
                             std::int64_t{-500000000}, int64_max, std::int64_t{-9223372036854000000}}) {
    const auto text = format_timestamp(at(nanos));
    const auto back = parse_timestamp(text).time_since_epoch().count();
    // The text must be stable after one trip, and the time may only move back, by less than a
    // millisecond. For -1 ns the text ends in .999Z and reads back as -1000000, a loss of 999999
    // ns.
    EXPECT_EQ(format_timestamp(at(back)), text);
    EXPECT_LE(back, nanos);
    EXPECT_LT(nanos - back, 1000000);
  }
}

TEST(Header, EncodesFiveKeysReplacingTheValue) {
  // Starts from an object with a foreign key, to show that encoding discards the old value instead
  // of adding to it.
  json j = {{"stale", true}};
  Header header{};
  to_json(j, header);
  EXPECT_EQ(j.dump(),
            R"({"headerId":0,"manufacturer":"","serialNumber":"","timestamp":"1970-01-01T00:00:00.000Z","version":""})");
  // The id is the largest 32-bit unsigned number, which must not turn negative or signed in the
  // JSON.
  header = {4294967295u, at(1672531200123456789), "2.0.0", "Acme", "SN-1"};
  j = header;
  EXPECT_TRUE(j["headerId"].is_number_unsigned());
  EXPECT_EQ(j["timestamp"], "2023-01-01T00:00:00.123Z");
  // The trip loses 456789 ns, yet the headers still compare equal because equality looks at whole
  // milliseconds.
  const auto back = j.get<Header>();
  EXPECT_EQ(back.timestamp.time_since_epoch().count(), 1672531200123000000);
  EXPECT_EQ(back, header);
}

// Integer division sends both -1 and 999999 to millisecond 0, so these headers are equal although
// their timestamps format to different texts. Equal headers therefore do not guarantee equal JSON.
TEST(Header, EqualityComparesMillisecondsTruncatedTowardZero) {
  const auto with_time = [](std::int64_t nanos) { return Header{1, at(nanos), "v", "m", "s"}; };
  EXPECT_EQ(with_time(0), with_time(999999));
  EXPECT_NE(with_time(999999), with_time(1000000));
  EXPECT_EQ(with_time(-1), with_time(999999)) << "truncation toward zero puts -1 ns in millisecond 0";
  EXPECT_NE(with_time(-1000000), with_time(0));
  // Each later check starts from an equal header and changes one member, so that member alone
  // explains the difference.
  Header other = with_time(0);
  other.serial_number = "t";
  EXPECT_NE(with_time(0), other);
  other = with_time(0);
  other.header_id = 2;
  EXPECT_NE(with_time(0), other);
}

// Several rows hold more than one problem, and the expected error shows which key is read first.
// In the first row the timestamp has the wrong type, but the missing headerId is reported. A
// number inside quotes is not converted.
TEST(Header, DecodeFailuresInKeyOrder) {
  const std::string ts = R"("timestamp": "2023-01-01T00:00:00.000Z")";
  expect_decode_failures<Header>({
      {R"({"timestamp": 5})", missing_key("headerId")},
      {R"({"headerId": 1, "timestamp": 1672531200})",
       type_error(302, "type must be string, but is number")},
      {R"({"headerId": "1", )" + ts + "}", type_error(302, "type must be number, but is string")},
      {R"({"headerId": 1, "timestamp": "2023-01-01T00:00:00Z"})",
       runtime_error("JSON parsing error for Header: Unexpected character after seconds in timestamp.")},
      {R"({"headerId": 1, )" + ts + "}", missing_key("version")},
      {R"({"headerId": 1, )" + ts + R"(, "version": "2.0.0", "manufacturer": "m"})",
       missing_key("serialNumber")},
      {R"([1])", type_error(304, "cannot use at() with array")},
  });
}

// Decoding writes straight into the caller's record and does not roll back. The id is stored
// before the timestamp throws, while the version comes later and keeps its old text, so after a
// failure the record is a mix of new and old.
TEST(Header, FailedTimestampKeepsTheIdAlreadyRead) {
  Header header{};
  header.version = "old";
  EXPECT_THROW(from_json(json::parse(R"({"headerId": 7, "timestamp": ""})"), header), std::runtime_error);
  EXPECT_EQ(header.header_id, 7u);
  EXPECT_EQ(header.version, "old");
}

TEST(Connection, RoundTripAndFailures) {
  Connection connection{};
  EXPECT_EQ(connection.connection_state, ConnectionState::OFFLINE);
  json j = {{"leftover", 1}};
  to_json(j, connection);
  EXPECT_EQ(j.dump(),
            R"({"connectionState":"OFFLINE","headerId":0,"manufacturer":"","serialNumber":"","timestamp":"1970-01-01T00:00:00.000Z","version":""})");

  // The nested "header" object is there to be ignored: header members come from the top level, and
  // the key is gone from the re-encoded text.
  const std::string text =
      R"({"headerId":3,"timestamp":"2024-05-06T07:08:09.010Z","version":"2.0.0","manufacturer":"Acme","serialNumber":"agv-7","connectionState":"CONNECTIONBROKEN","header":{"ignored":true}})";
  const auto decoded = json::parse(text).get<Connection>();
  EXPECT_EQ(decoded.header.header_id, 3u);
  EXPECT_EQ(decoded.connection_state, ConnectionState::CONNECTIONBROKEN);
  EXPECT_EQ(json(decoded).dump(),
            R"({"connectionState":"CONNECTIONBROKEN","headerId":3,"manufacturer":"Acme","serialNumber":"agv-7","timestamp":"2024-05-06T07:08:09.010Z","version":"2.0.0"})");
  EXPECT_EQ(json(decoded).get<Connection>(), decoded);

  auto changed = decoded;
  changed.connection_state = ConnectionState::ONLINE;
  EXPECT_NE(changed, decoded);

  std::string lower = text;
  // Sixteen is the length of the replaced word. The search is case-sensitive, so it finds the
  // value and not the connectionState key, and the lowercase "online" must then be refused.
  lower.replace(lower.find("CONNECTIONBROKEN"), 16, "online");
  expect_decode_failures<Connection>({
      {R"({"connectionState": "ONLINE"})", missing_key("headerId")},
      {lower, runtime_error("Invalid connectionState string")},
  });
  // The value 3 has no name, and the encoder must throw instead of writing a number.
  connection.connection_state = static_cast<ConnectionState>(3);
  expect_failure([&] { json out = connection; }, runtime_error("Invalid ConnectionState enum value"));
}

// Compares with literal texts, so changing a constant fails here even if all the code using it
// still agrees with itself.
TEST(ProtocolConstants, Values) {
  EXPECT_EQ(protocol_version, "2.0.0");
  EXPECT_EQ(default_interface_name, "uagv");
  EXPECT_EQ(topic_connection, "connection");
  EXPECT_EQ(topic_factsheet, "factsheet");
  EXPECT_EQ(topic_order, "order");
  EXPECT_EQ(topic_state, "state");
  EXPECT_EQ(topic_instant_actions, "instantActions");
  EXPECT_EQ(topic_visualization, "visualization");
  EXPECT_EQ(supported_versions, std::vector<std::string>{"2.0.0"});
}

}  // namespace
}  // namespace kestrun::types
