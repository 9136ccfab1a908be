/*
 * Gives the connection message its JSON encoding, tree decoding and direct token reading, all
 * driven by one key table.
 */
#include "kestrun/types/connection.hpp"

#include "codec.hpp"
#include "direct_reading.hpp"

namespace kestrun::types {
namespace {
// Direct reading keeps six seen flags here: 0 to 4 for the header's keys, 5 for connectionState.
constexpr auto connection_fields =
    std::make_tuple(codec::header(&Connection::header),
                    codec::field("connectionState", &Connection::connection_state));
}  // namespace

void to_json(nlohmann::json& j, const Connection& v) { codec::encode(j, v, connection_fields); }
void from_json(const nlohmann::json& j, Connection& v) { codec::decode(j, v, connection_fields); }


// Direct reading by the same tables.
void codec::read_record(TokenReader& in, Connection& v) { read_object(in, v, connection_fields); }

}  // namespace kestrun::types
