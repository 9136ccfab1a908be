// Message texts read within limits, and the direct reading of State, Visualization and
// Connection against the tree decoder: on every fixture and on many mutations of them, the direct
// reading gives the tree decoder's very record or declines, and decode_message gives the tree
// decoder's record or its exact fault.

#include <kestrun/types/message_text.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include <kestrun/types.hpp>

#include "identical_records.hpp"
#include "test_support.hpp"

namespace kestrun::types::test {
namespace {

// The direct flag implies the decoded one, which the comparison below checks. With neither set,
// the text was faulty; with only decoded set, the direct reading left a good text to the tree
// decoder.
struct Outcome {
  bool direct = false;  // taken by the direct reading
  bool decoded = false;
};

// Decodes `text` all three ways and checks that they agree.
template <class Message>
Outcome expect_same_decoding(const std::string& text) {
  Outcome outcome;
  // The tree decoder runs first and its result is the reference for the other two. Both the record
  // and the fault are kept, since either may be the right answer.
  Message tree{};
  std::string tree_fault;
  const std::type_info* tree_fault_type = nullptr;
  try {
    from_json(parse_message(text), tree);
    outcome.decoded = true;
  } catch (const std::exception& e) {
    tree_fault = e.what();
    // The message text is copied because the exception ends with this block. The type can be kept
    // by pointer, since type_info objects live as long as the program, and typeid on the reference
    // gives the type actually thrown.
    tree_fault_type = &typeid(e);
  }

  try {
    // An empty result means the direct reading declined, which is acceptable for every text, even
    // one that the tree decoder reads. What it may not do is accept a text the tree decoder
    // refuses or give a different record.
    if (const auto direct = read_message_directly<Message>(text)) {
      outcome.direct = true;
      EXPECT_TRUE(outcome.decoded) << "taken directly but not by the tree decoder (" << tree_fault << "): " << text;
      // After a failure the tree record may be half filled, so comparing with it would mean
      // nothing.
      if (outcome.decoded) {
        EXPECT_TRUE(identical(*direct, tree)) << text;
      }
    }
  } catch (const MessageRefused& e) {
    // A refusal is the one fault the direct reading may report itself, and then its text must
    // match the tree decoder's.
    EXPECT_EQ(e.what(), tree_fault) << text;
  }

  try {
    // Unlike the direct reading, this call may not decline: it has to end in the same record or in
    // the same fault.
    const Message message = decode_message<Message>(text);
    EXPECT_TRUE(outcome.decoded) << "decoded, while the tree decoder threw " << tree_fault << ": " << text;
    if (outcome.decoded) {
      EXPECT_TRUE(identical(message, tree)) << text;
    }
  } catch (const std::exception& e) {
    EXPECT_FALSE(outcome.decoded) << "threw " << e.what() << ": " << text;
    EXPECT_EQ(e.what(), tree_fault) << text;
    // Null means the tree decoder succeeded, so the pointer is tested before it is followed.
    EXPECT_TRUE(tree_fault_type && typeid(e) == *tree_fault_type) << text;
  }
  return outcome;
}

using Check = std::function<Outcome(const std::string&)>;

// Each value a mutation may put in place of another.
const std::vector<json>& replacements() {
  // The numbers sit at or just past the limits of 8, 32 and 64-bit integers, such as 255 and 256,
  // and the texts include enum names that fit some members and not others. The list is built once
  // and handed out by reference.
  static const std::vector<json> values = {
      nullptr, true, false, 0, 1, -1, 255, 256, -129, 4294967295u, 4294967296u, -4294967297LL,
      18446744073709551615u, 1.5, -2.75, 1e300, -1e-300, 0.0, -0.0, "", "x", "RUNNING", "NONE",
      "AUTOMATIC", "ONLINE", "2024-02-29T23:59:60.5Z", "2024-13-01T00:00:00.000Z", json::array(),
      json::array({1, "a"}), json::array({json::object()}), json::object(), json::object({{"x", 1}})};
  return values;
}

// Every value of `document` replaced by each replacement, and every key removed.
void mutate_values(const json& document, const std::function<void(const json&)>& visit) {
  // Flattening yields one pointer per leaf, so the containers above the leaves have to be added by
  // hand.
  const json flat = document.flatten();
  std::vector<std::string> pointers;
  for (const auto& [pointer, value] : flat.items()) {
    // Walks from a leaf up to the top: "/a/0/b" adds itself, "/a/0" and "/a". It stops before the
    // empty pointer, so the document as a whole is never replaced.
    for (json::json_pointer at(pointer); !at.empty(); at = at.parent_pointer()) pointers.push_back(at.to_string());
  }
  // Leaves with a common parent add it repeatedly. Sorting comes first because unique() drops only
  // neighbouring duplicates.
  std::sort(pointers.begin(), pointers.end());
  pointers.erase(std::unique(pointers.begin(), pointers.end()), pointers.end());
  for (const auto& pointer : pointers) {
    const json::json_pointer at(pointer);
    for (const auto& value : replacements()) {
      // A fresh copy each time keeps every mutation to a single change.
      json mutated = document;
      mutated[at] = value;
      visit(mutated);
    }
    json removed = document;
    const json::json_pointer parent = at.parent_pointer();
    // Objects erase by key and arrays by position, so the last part of the pointer is turned into
    // a number for an array. The cast selects the overload that takes an index.
    if (removed[parent].is_object()) {
      removed[parent].erase(at.back());
    } else {
      removed[parent].erase(static_cast<std::size_t>(std::stoul(at.back())));
    }
    visit(removed);
  }
}

// Random edits of the text itself: bytes changed, inserted and removed, cuts, and a top-level
// key given twice.
void mutate_text(const std::string& text, const json& document, const std::function<void(const std::string&)>& visit) {
  // The fixed seed makes every run produce the same mutations, so a failure can be repeated. The
  // remainder operator is used in place of the standard distributions, whose results may differ
  // between library implementations.
  std::mt19937 random(20260518);
  // Mixes JSON punctuation, digits and the letters of the literals with control bytes and bytes
  // that are not valid UTF-8 on their own.
  const std::string alphabet = "{}[]\",:0123456789.eE+-truefalsn \\xZTu\t\n\x01\x7f\xff\xc3\xa9";
  for (int i = 0; i < 300; ++i) {
    std::string mutated = text;
    const int edits = 1 + static_cast<int>(random() % 3);
    // Stops once the text is empty, since the next line takes a remainder by its size.
    for (int e = 0; e < edits && !mutated.empty(); ++e) {
      const std::size_t at = random() % mutated.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: mutated[at] = c; break;
        case 1: mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: mutated.erase(at, 1); break;
      }
    }
    visit(mutated);
  }
  // Cuts at every seventh byte, beginning with the empty text.
  for (std::size_t cut = 0; cut < text.size(); cut += 7) visit(text.substr(0, cut));
  // Texts whose reading differs between parsers: signed zeros, numbers beyond the integer and
  // float ranges, escapes, control characters, bytes that are not UTF-8, a byte order mark.
  const std::vector<std::string> raw_values = {
      "-0", "-0.0", "0e5", "-0e-5", "1e-400", "4.9e-324", "1.7976931348623157e308", "1e309",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "0.30000000000000004", "2.5E+1", "01", "1.", ".5", "+1", "NaN",
      R"("\ud800")", R"("\ud83d\ude00")", R"("\udc00\ud800")", R"("\u0000")", R"("\/\b\f\n\r\t")",
      "\"a\tb\"", "\"a\x01b\"", "\"\x7f\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "true", "null"};
  // Each key is matched with a space after its colon, so this step works only on texts laid out
  // that way. A key the message lacks is skipped, and only the first occurrence is changed.
  for (const std::string key : {"\"headerId\": ", "\"batteryCharge\": ", "\"x\": ", "\"lastNodeId\": ",
                                "\"timestamp\": ", "\"mapId\": ", "\"connectionState\": "}) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) continue;
    const std::size_t from = at + key.size();
    // The old value is taken to end at the next comma, line break or closing brace, and the raw
    // text goes in unquoted, so it can be something no JSON library would write.
    const std::size_t to = text.find_first_of(",\n}", from);
    for (const auto& raw : raw_values) visit(text.substr(0, from) + raw + text.substr(to));
  }
  visit("\xef\xbb\xbf" + text);
  visit(text + "\xef\xbb\xbf");
  visit(text + " x");
  visit(" \t\r\n" + text + " \t\r\n");
  for (const auto& [key, value] : document.items()) {
    // Everything after the opening brace is kept, so the extra pair comes before the original one
    // with the same key. It repeats the value, then gives 7, then an empty object; since
    // nlohmann's parser keeps the last value, a reader that kept the first would be found out.
    const std::string body = text.substr(text.find('{') + 1);
    visit("{" + json(key).dump() + ": " + value.dump() + ", " + body);
    visit("{" + json(key).dump() + ": 7, " + body);
    visit("{" + json(key).dump() + ": " + json(json::object()).dump() + ", " + body);
  }
}

// The check is stored as a plain function, which hides the message type and lets one loop handle
// all three kinds.
struct Subject {
  std::string name;
  std::string text;
  Check check;
};

std::vector<Subject> subjects() {
  Connection connection;
  connection.header.header_id = 12;
  // The digits below the millisecond do not reach the text, which carries .123Z.
  connection.header.timestamp = parse_timestamp("2024-05-06T07:08:09.123456Z");
  connection.header.version = "2.0.0";
  connection.header.manufacturer = "acme";
  connection.header.serial_number = "agv-1";
  connection.connection_state = ConnectionState::CONNECTIONBROKEN;
  // The record is later printed with an indent of 2, which puts a space after each colon as the
  // key search in mutate_text needs.
  json connection_json;
  to_json(connection_json, connection);
  return {
      {"state.json", read_fixture("state.json"), expect_same_decoding<State>},
      {"visualization.json", read_fixture("visualization.json"), expect_same_decoding<Visualization>},
      {"connection", connection_json.dump(2), expect_same_decoding<Connection>},
  };
}

TEST(DirectReading, TakesEveryFixtureAndAgreesWithTheTreeDecoderOnMutationsOfIt) {
  for (const auto& subject : subjects()) {
    SCOPED_TRACE(subject.name);
    const Outcome fixture = subject.check(subject.text);
    // The unchanged message must take the direct path. Without this, a direct reading that
    // declined everything would pass the agreement checks.
    EXPECT_TRUE(fixture.direct && fixture.decoded);
    const json document = json::parse(subject.text);
    int taken = 0, declined = 0, failed = 0;
    // Sorts each mutation into one of three groups, testing direct first because a directly read
    // message is also a decoded one.
    const auto count = [&](const Outcome& o) {
      if (o.direct) ++taken;
      else if (o.decoded) ++declined;
      else ++failed;
    };
    // Value mutations are printed compactly with sorted keys, while the text mutations keep the
    // original layout and key order, so both forms get read.
    mutate_values(document, [&](const json& mutated) { count(subject.check(mutated.dump())); });
    mutate_text(subject.text, document, [&](const std::string& mutated) { count(subject.check(mutated)); });
    // Both ways must be exercised: many mutations still decode, many do not.
    EXPECT_GT(taken, 50) << declined << " " << failed;
    EXPECT_GT(failed, 50) << taken << " " << declined;
    // Leaves the remaining subjects out once something failed, which keeps the output readable.
    if (::testing::Test::HasFailure()) return;
  }
}

// A false result here still went through the full comparison, so all ways of reading agree on the
// refusal as well.
TEST(DirectReading, OtherMessagesAreNotTakenForAState) {
  for (const char* name : {"order.json", "instant_actions.json", "factsheet.json", "visualization.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(expect_same_decoding<State>(read_fixture(name)).decoded);
    EXPECT_FALSE(expect_same_decoding<Connection>(read_fixture(name)).decoded);
  }
}

TEST(MessageText, AStateOfAMegabyteDecodes) {
  State state{};
  from_json(json::parse(read_fixture("state.json")), state);
  Info padding;
  padding.info_type = "padding";
  // This is 1048576 characters, about a quarter of the size limit, so length alone must not make
  // the direct reading decline.
  padding.info_description = std::string(1 << 20, 'x');
  state.information = {padding};
  json j;
  to_json(j, state);
  const Outcome outcome = expect_same_decoding<State>(j.dump());
  EXPECT_TRUE(outcome.direct && outcome.decoded);
}

// Refused before a tree is built, with a text naming the limit, in every way of reading.
TEST(MessageText, TextsOverTheLimitsAreRefused) {
  // Gives depth opening and depth closing brackets, so the text is twice as long as it is deep.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  const std::string too_deep = "the message nests lists and objects more than 256 deep";
  struct Case {
    std::string name, text, fault;
  };
  // The order of the checks shows in these rows. The first text breaks both limits and reports its
  // size, 2 times 5000000 bytes. The row of unclosed brackets is not valid JSON, yet it reports
  // its depth. In the second row the quotes bring the length to one byte over the limit.
  const std::vector<Case> cases = {
      {"10 MB of nesting", nested(5'000'000), "the message has 10000000 bytes, more than the limit of 4194304"},
      {"one byte over the size limit", "\"" + std::string(max_message_bytes - 1, 'x') + "\"",
       "the message has 4194305 bytes, more than the limit of 4194304"},
      {"nesting up to the size limit", std::string(max_message_bytes, '['), too_deep},
      {"257 lists", nested(257), too_deep},
      {"257 deep inside a State", R"({"headerId": 1, "information": [)" + nested(256) + "]}", too_deep},
      {"257 objects", objects(257), too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limits must hold in parse_message and in decode_message alike. Order is included as a
    // message outside the three that have a direct reading.
    expect_failure([&] { parse_message(c.text); }, fails<MessageRefused>(c.fault));
    expect_failure([&] { decode_message<State>(c.text); }, fails<MessageRefused>(c.fault));
    expect_failure([&] { decode_message<Visualization>(c.text); }, fails<MessageRefused>(c.fault));
    expect_failure([&] { decode_message<Order>(c.text); }, fails<MessageRefused>(c.fault));
  }
  // At the limits, texts are read: to a fault of their kind, or to a record.
  EXPECT_NO_THROW(parse_message(nested(256)));
  // Two quotes plus the filling come to exactly 4194304 bytes, the largest size accepted.
  EXPECT_NO_THROW(parse_message("\"" + std::string(max_message_bytes - 2, 'x') + "\""));
  // At 256 levels the text passes the limits and then fails as any array does where an object is
  // expected, with the JSON library's own exception instead of a refusal.
  expect_failure([&] { decode_message<State>(nested(256)); },
                 type_error(304, "cannot use at() with array"));
}

}  // namespace
}  // namespace kestrun::types::test
