// Feeds bytes as the text of a State, a visualization and a connection to both decoders: the
// direct reading must give the tree decoder's very record or decline, and decode_message must
// give the tree decoder's record or throw its exception with the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include <kestrun/types.hpp>

#include "../types/test/identical_records.hpp"

namespace {

using nlohmann::json;
namespace types = kestrun::types;
using kestrun::types::test::identical;

[[noreturn]] void fail(const char* message_type, const std::string& what, std::string_view text) {
  std::fprintf(stderr, "%s: %s\ntext: %.*s\n", message_type, what.c_str(), static_cast<int>(text.size()),
               text.data());
  std::abort();
}

template <class Message>
void check(std::string_view text, const char* message_type) {
  Message tree{};
  std::optional<std::string> fault;
  const std::type_info* fault_type = nullptr;
  try {
    from_json(types::parse_message(text), tree);
  } catch (const std::exception& e) {
    fault = e.what();
    fault_type = &typeid(e);
  }
  try {
    if (const auto direct = types::read_message_directly<Message>(text)) {
      if (fault) fail(message_type, "read directly, while the tree decoder threw " + *fault, text);
      if (!identical(*direct, tree)) fail(message_type, "the direct reading differs", text);
    }
  } catch (const types::MessageRefused& e) {
    if (!fault || *fault != e.what()) fail(message_type, std::string("refused only directly: ") + e.what(), text);
  }
  try {
    const Message message = types::decode_message<Message>(text);
    if (fault) fail(message_type, "decoded, while the tree decoder threw " + *fault, text);
    if (!identical(message, tree)) fail(message_type, "decode_message differs", text);
  } catch (const std::exception& e) {
    if (!fault) fail(message_type, std::string("decode_message threw ") + e.what(), text);
    if (*fault != e.what() || typeid(e) != *fault_type) {
      fail(message_type, "a different fault: " + std::string(e.what()) + " instead of " + *fault, text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<types::State>(text, "state");
  check<types::Visualization>(text, "visualization");
  check<types::Connection>(text, "connection");
  return 0;
}
