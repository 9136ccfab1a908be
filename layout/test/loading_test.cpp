// Loading from files and JSON values: error kinds, paths, order, and the sound handling of
// inputs that must never throw.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kestrun::layout {
namespace {

using Kind = LayoutLoadErrorKind;
using Errors = std::vector<LayoutLoadError>;
using nlohmann::json;

// Feeds fixture files, a temporary file and inline JSON to load_from_file and load_from_json, and
// checks the document or the errors that come back. Most failing cases sit in tables that drive
// parameterized tests, and expect_failure compares their complete error lists. Reading faults
// carry a path such as layouts[1].nodes[0], while validation faults name the record and appear
// only once reading has succeeded. These three strings are the openings of messages from the JSON
// library, so the expected texts depend on its wording.
const std::string missing = "[json.exception.out_of_range.403] key ";
const std::string type_302 = "[json.exception.type_error.302] ";
const std::string type_304 = "[json.exception.type_error.304] ";

// The result must hold exactly one side.
void expect_failure(const LayoutLoadResult& result, const Errors& expected) {
  EXPECT_FALSE(result.lif);
  // Comparing whole vectors also checks count and order, so an extra error or two swapped ones
  // fail.
  EXPECT_EQ(result.errors, expected);
}

TEST(LoadFromFile, ValidFileGivesTheDocumentInOrder) {
  const LayoutLoadResult result = load_from_file(test::fixture("valid_layout.lif.json"));
  // Stops the test here on failure, since the lines below dereference the document. The size check
  // guards the indexing in the same way.
  ASSERT_TRUE(result.lif);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.lif->layouts.size(), 2u);
  EXPECT_EQ(result.lif->layouts[0].layoutId, "hall3-ground");
  EXPECT_EQ(result.lif->layouts[1].layoutId, "hall3-upper");
  EXPECT_EQ(result.lif->metaInformation.projectIdentification, "Hall 3 intralogistics");
  // Loading from a file and loading the parsed value must give the same document. An empty
  // right-hand side compares unequal, so the second load has to succeed too.
  EXPECT_EQ(*result.lif, load_from_json(test::fixture_json("valid_layout.lif.json")).lif);
}

// The document named in the reference example: four errors, in this order, and no layout.
TEST(LoadFromFile, WorkedExampleOfFourErrors) {
  // A faulty layout is read as a whole first, which stops at its first fault, here the missing
  // nodeId. Its parts are then read one by one: this reports the node again with its exact path,
  // and only now does the wrong boolean in edges[1] come to light.
  expect_failure(load_from_file(test::fixture("worked_example.lif.json")),
                 {{Kind::MissingField, "metaInformation: " + missing + "'creator' not found"},
                  {Kind::MissingField, "layouts[1]: " + missing + "'nodeId' not found"},
                  {Kind::MissingField, "layouts[1].nodes[0]: " + missing + "'nodeId' not found"},
                  {Kind::InvalidValue, "layouts[1].edges[1]: " + type_302 + "type must be boolean, but is string"}});
}

struct FileCase {
  // GoogleTest finds this function by argument lookup and prints the fixture name for a failing
  // case. Without it the parameter would be shown as raw bytes.
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.fixture; }
  const char* fixture;
  Errors expected;
};

class FaultFixtures : public ::testing::TestWithParam<FileCase> {};

TEST_P(FaultFixtures, GiveTheirErrors) {
  expect_failure(load_from_file(test::fixture(GetParam().fixture)), GetParam().expected);
}

// Reading faults appear twice, for the layout and for the part, while the kinds from DuplicateId
// on appear once per finding and without a path. The degree 4294967297 is 2^32 + 1, which would
// turn into a harmless-looking 1 if it were cut to 32 bits. The angle 3.1416 lies just above pi
// (3.14159...), so it tests the limit closely.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultFixtures,
    ::testing::Values(
        FileCase{"top_level_array.lif.json", {{Kind::JsonError, "Top-level JSON value is not an object."}}},
        FileCase{"missing_field.lif.json",
                 {{Kind::MissingField, "layouts[0]: " + missing + "'mapId' not found"},
                  {Kind::MissingField, "layouts[0].nodes[1]: " + missing + "'mapId' not found"}}},
        FileCase{"invalid_value.lif.json",
                 {{Kind::InvalidValue, "layouts[0]: Unknown BlockingType value: 'hard'"},
                  {Kind::InvalidValue, "layouts[0].nodes[0]: Unknown BlockingType value: 'hard'"}}},
        FileCase{"degree_overflow.lif.json",
                 {{Kind::InvalidValue, "layouts[0]: degree (4294967297) is outside the range of a 32-bit signed integer"},
                  {Kind::InvalidValue,
                   "layouts[0].edges[0]: degree (4294967297) is outside the range of a 32-bit signed integer"}}},
        FileCase{"duplicate_id.lif.json", {{Kind::DuplicateId, "Duplicate nodeId 'a' (layout 'L')."}}},
        FileCase{"unresolved_reference.lif.json",
                 {{Kind::UnresolvedReference, "Edge 'e' endNodeId 'nowhere' does not resolve to any node in the LIF."},
                  {Kind::UnresolvedReference,
                   "Station 's' interactionNodeId 'gone' does not resolve to any node in the LIF."}}},
        FileCase{"empty_collection.lif.json",
                 {{Kind::EmptyCollection, "Node 'a' vehicleTypeNodeProperties must not be empty."},
                  {Kind::EmptyCollection, "Station 's' interactionNodeIds must not be empty."}}},
        FileCase{"knot_vector_mismatch.lif.json",
                 {{Kind::KnotVectorSizeMismatch,
                   "Edge 'e' trajectory: knotVector.size (5) != controlPoints.size + degree + 1 (6)."}}},
        FileCase{"value_out_of_range.lif.json",
                 {{Kind::ValueOutOfRange, "Node 'a' vehicleTypeNodeProperty(v).theta (3.141600) is outside [-pi, pi]."},
                  {Kind::ValueOutOfRange, "Station 's' stationHeight (-0.500000) must be >= 0."}}}),
    [](const auto& info) {
      // Parameter names may not contain dots, and GoogleTest advises against underscores. Cutting
      // at the first dot and erasing underscores turns "degree_overflow.lif.json" into
      // "degreeoverflow". The results must stay distinct within the suite.
      std::string name = info.param.fixture;
      name = name.substr(0, name.find('.'));
      std::erase(name, '_');
      return name;
    });

// Files that cannot be opened, read or parsed give exactly one error and never throw.
struct UnreadableCase {
  friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string path;
  Kind kind;
  // Compared as a prefix, so an entry may hold the full message or stop where the detailed wording
  // of the JSON library begins.
  std::string message_start;
};

class UnreadableFiles : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFiles, GiveOneError) {
  const UnreadableCase& c = GetParam();
  LayoutLoadResult result;
  // The result is declared outside the macro because the assignment runs in a nested scope, and
  // the checks below still need the value.
  ASSERT_NO_THROW(result = load_from_file(c.path));
  EXPECT_FALSE(result.lif);
  // Must be fatal, as the next lines read errors[0].
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].kind, c.kind);
  // substr shortens the length when the message is too short, so such a message compares unequal
  // and does not throw.
  EXPECT_EQ(result.errors[0].message.substr(0, c.message_start.size()), c.message_start);
}

const std::string data_dir = test::fixture("");
// The length 5 counts the NUL and ".bak". Without it the literal would end at its first byte and
// the path would stay that of the valid fixture.
const std::string nul_path = test::fixture("valid_layout.lif.json") + std::string("\0.bak", 5);

// The kinds separate the stages of loading: a missing path fails on opening, a directory only on
// reading, and bad content only on parsing. 1e400 is well-formed JSON but exceeds the largest
// double, about 1.8e308, and still has to end as a JsonError.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFiles,
    ::testing::Values(
        UnreadableCase{"DoesNotExist", "/nonexistent/layout.json", Kind::FileOpenFailed,
                       "Cannot open LIF config file '/nonexistent/layout.json'."},
        // Opened cut short at the NUL, this would load the valid fixture.
        UnreadableCase{"EmbeddedNul", nul_path, Kind::FileOpenFailed, "Cannot open LIF config file '" + nul_path + "'."},
        UnreadableCase{"Directory", data_dir, Kind::FileReadFailed,
                       "I/O error while reading LIF config file '" + data_dir + "'."},
        UnreadableCase{"EmptyFile", test::fixture("empty.lif.json"), Kind::JsonError,
                       "JSON parse error in '" + test::fixture("empty.lif.json") +
                           "': [json.exception.parse_error.101] parse error at line 1, column 1: "},
        UnreadableCase{"TrailingComma", test::fixture("syntax_error.lif.json"), Kind::JsonError,
                       "JSON parse error in '" + test::fixture("syntax_error.lif.json") +
                           "': [json.exception.parse_error.101]"},
        // The JSON library reports this one as out_of_range 406, not as a parse error.
        UnreadableCase{"NumberTooLargeForDouble", test::fixture("number_overflow.lif.json"), Kind::JsonError,
                       "JSON parse error in '" + test::fixture("number_overflow.lif.json") +
                           "': [json.exception.out_of_range.406] number overflow parsing '1e400'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFromFile, StrictParserRefusesCommentsAndSecondValues) {
  const auto path = std::filesystem::temp_directory_path() / "kestrun_layout_strict.json";
  // The texts hold a comment before a complete value, a second value after a complete one, and a
  // trailing comma in an array. Each must give one JsonError and no further findings.
  for (const char* text : {"// comment\n{}", "{} {}", "{\"layouts\": [1,]}"}) {
    // The stream is a temporary that is destroyed at the end of this statement, so the text is
    // flushed and the file closed before the loader opens it. Opening also truncates, so nothing
    // remains of the previous text.
    std::ofstream(path) << text;
    const LayoutLoadResult result = load_from_file(path.string());
    ASSERT_EQ(result.errors.size(), 1u) << text;
    EXPECT_EQ(result.errors[0].kind, Kind::JsonError) << text;
  }
  std::filesystem::remove(path);
}

struct JsonCase {
  friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* document;
  Errors expected;
};

class LoadFromJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(LoadFromJson, CollectsErrorsWithPaths) {
  // json::parse throws on malformed text, so each document in the table must be well-formed JSON.
  // Only its structure or values may be wrong.
  expect_failure(load_from_json(json::parse(GetParam().document)), GetParam().expected);
}

// A macro, not a constant, so that the compiler can join it with the neighbouring literals into
// one string. It gives a member without the surrounding braces, which is why the cases open with
// "{" themselves.
#define META R"("metaInformation": {"projectIdentification": "p", "creator": "c", "exportTimestamp": "t", "lifVersion": "1"})"
// The id must be a string literal, as it is joined between two raw strings. The result is a
// complete node that reads without error.
#define NODE(id) R"({"nodeId": ")" id R"(", "mapId": "m", "nodePosition": {"x": 0, "y": 0}, "vehicleTypeNodeProperties": [{"vehicleTypeId": "v"}]})"
// Both ends are node a, so a document using this edge needs NODE("a") for its references to
// resolve.
#define EDGE(id) R"({"edgeId": ")" id R"(", "startNodeId": "a", "endNodeId": "a", "vehicleTypeEdgeProperties": [{"vehicleTypeId": "v", "rotationAllowed": true}]})"

// In TwoBadNodesGiveThreeErrors the layout stops at nodes[1], then rereading the nodes singly
// reports nodes[1] again and nodes[2] for the first time. Faults in a layout's own fields are not
// collected this way: beside the missing layoutVersion, the numeric layoutName goes unreported. A
// part that is not an array is skipped on rereading, so "stations": 3 adds no error. In
// ReadErrorsHideValidation the repeated node a stays unmentioned because another layout could not
// be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFromJson,
    ::testing::Values(
        JsonCase{"TopLevelString", R"("layout")", {{Kind::JsonError, "Top-level JSON value is not an object."}}},
        JsonCase{"TopLevelNumber", "7", {{Kind::JsonError, "Top-level JSON value is not an object."}}},
        JsonCase{"EmptyObject", "{}",
                 {{Kind::MissingField, "metaInformation: missing required field"},
                  {Kind::MissingField, "layouts: missing required field"}}},
        JsonCase{"LayoutsObject", R"({"metaInformation": null, "layouts": {}, "extra": [1, {}]})",
                 {{Kind::InvalidValue, "metaInformation: " + type_304 + "cannot use at() with null"},
                  {Kind::InvalidValue, "layouts: must be an array"}}},
        JsonCase{"NoLayoutsReachesValidation", "{" META R"(, "layouts": []})",
                 {{Kind::EmptyCollection, "LIF.layouts must not be empty."}}},
        JsonCase{"NullMetaStillReadsLayouts", R"({"metaInformation": null, "layouts": ["x"]})",
                 {{Kind::InvalidValue, "metaInformation: " + type_304 + "cannot use at() with null"},
                  {Kind::InvalidValue, "layouts[0]: " + type_304 + "cannot use at() with string"}}},
        JsonCase{"TwoBadNodesGiveThreeErrors",
                 "{" META R"(, "layouts": [{"layoutId": "L", "layoutVersion": "1", "edges": [], "stations": [],
                    "nodes": [)" NODE("a") R"(, {"nodeId": 1}, {"nodeId": "c"}]}]})",
                 {{Kind::InvalidValue, "layouts[0]: " + type_302 + "type must be string, but is number"},
                  {Kind::InvalidValue, "layouts[0].nodes[1]: " + type_302 + "type must be string, but is number"},
                  {Kind::MissingField, "layouts[0].nodes[2]: " + missing + "'mapId' not found"}}},
        JsonCase{"LayoutErrorStillRereadsEveryPart",
                 "{" META R"(, "layouts": [{"layoutId": "L", "layoutName": 5, "nodes": [)" NODE("a") R"(],
                    "edges": [)" EDGE("e1") R"(, {"edgeId": "e2"}], "stations": [{"stationId": "s"}]}]})",
                 {{Kind::MissingField, "layouts[0]: " + missing + "'layoutVersion' not found"},
                  {Kind::MissingField, "layouts[0].edges[1]: " + missing + "'startNodeId' not found"},
                  {Kind::MissingField, "layouts[0].stations[0]: " + missing + "'interactionNodeIds' not found"}}},
        JsonCase{"NodesNotAnArray",
                 "{" META R"(, "layouts": [{"layoutId": "L", "layoutVersion": "1", "nodes": {},
                    "edges": [{"edgeId": "e"}], "stations": 3}]})",
                 {{Kind::InvalidValue, "layouts[0]: " + type_302 + "type must be array, but is object"},
                  {Kind::MissingField, "layouts[0].edges[0]: " + missing + "'startNodeId' not found"}}},
        JsonCase{"ReadErrorsHideValidation",
                 "{" META R"(, "layouts": [{"layoutId": "L", "layoutVersion": "1", "edges": [], "stations": [],
                    "nodes": [)" NODE("a") "," NODE("a") R"(]}, {"layoutId": "M", "layoutVersion": "2"}]})",
                 {{Kind::MissingField, "layouts[1]: " + missing + "'nodes' not found"}}},
        JsonCase{"LaterLayoutsStillRead",
                 "{" META R"(, "layouts": [7, {"layoutId": "L", "layoutVersion": "1", "edges": [], "stations": [],
                    "nodes": [{"nodeId": "a"}]}]})",
                 {{Kind::InvalidValue, "layouts[0]: " + type_304 + "cannot use at() with number"},
                  {Kind::MissingField, "layouts[1]: " + missing + "'mapId' not found"},
                  {Kind::MissingField, "layouts[1].nodes[0]: " + missing + "'mapId' not found"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFromJson, CleanDocumentWithDuplicateGivesOnlyValidationErrors) {
  json document = test::fixture_json("valid_layout.lif.json");
  // Renaming the node causes three findings: n1 is already taken, and u1, its former id, no longer
  // exists for edge e3 and station s2 that refer to it.
  document["layouts"][1]["nodes"][0]["nodeId"] = "n1";
  // The braces build an object with one null member. Unknown keys at the top level are ignored, so
  // this must add no error.
  document["ignored"] = {{"anything", nullptr}};
  expect_failure(load_from_json(document),
                 {{Kind::DuplicateId, "Duplicate nodeId 'n1' (layout 'hall3-upper')."},
                  {Kind::UnresolvedReference, "Edge 'e3' endNodeId 'u1' does not resolve to any node in the LIF."},
                  {Kind::UnresolvedReference,
                   "Station 's2' interactionNodeId 'u1' does not resolve to any node in the LIF."}});
}

}  // namespace
}  // namespace kestrun::layout
