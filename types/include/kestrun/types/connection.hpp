#pragma once
// The "connection" message: whether a vehicle is online.

#include <nlohmann/json_fwd.hpp>

#include "kestrun/types/enums.hpp"
#include "kestrun/types/header.hpp"

namespace kestrun::types {

struct Connection {
  Header header;
  ConnectionState connection_state = ConnectionState::OFFLINE;

  bool operator==(const Connection&) const = default;
};

void to_json(nlohmann::json& j, const Connection& connection);
void from_json(const nlohmann::json& j, Connection& connection);

}  // namespace kestrun::types
