/*
 * Builds the State of one vehicle from its index, encodes it to JSON a single time and afterwards
 * changes only the ten characters of the header id. The State is encoded with a ten digit id,
 * which reserves the room that later ids are written into. FleetStateText finds that place in its
 * constructor, and stamping relies on it staying put.
 */
#include "fleet_states.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "kestrun/types.hpp"

namespace kestrun::bench {
namespace {

// Ten digits: the widest header id, so that every later id fits in its place.
constexpr std::uint32_t widest_header_id = 4000000000u;

}  // namespace

types::State fleet_state(int index) {
  types::State state;
  state.header.header_id = widest_header_id;
  state.header.version = "2.0.0";
  state.header.manufacturer = "acme";
  state.header.serial_number = fleet_serial(index);
  // Taken when the State is built; stamping a new header id later leaves this time as it was.
  state.header.timestamp =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  state.order_id = "order-" + std::to_string(index);
  state.order_update_id = 2;
  state.last_node_id = "n2";
  state.last_node_sequence_id = 4;
  // Continues after node n2 with sequence id 4: edge e3 gets 5, node n3 gets 6, and so on up to e7
  // with 13 and n7 with 14. The flag n < 6 is true for 3 to 5 and false for 6 and 7.
  for (int n = 3; n < 8; ++n) {
    types::NodePosition position;
    position.x = n * 1.25;
    position.y = 1.5;
    position.theta = 0.0;
    position.map_id = "hall";
    state.node_states.push_back(
        {"n" + std::to_string(n), static_cast<std::uint32_t>(2 * n), std::nullopt, position, n < 6});
    state.edge_states.push_back(
        {"e" + std::to_string(n), static_cast<std::uint32_t>(2 * n - 1), std::nullopt, n < 6, std::nullopt});
  }
  for (int a = 0; a < 4; ++a) {
    state.action_states.push_back({"a" + std::to_string(a), "pick", std::nullopt,
                                   a == 0 ? types::ActionStatus::FINISHED : types::ActionStatus::WAITING,
                                   std::nullopt});
  }
  types::AGVPosition position;
  position.position_initialized = true;
  position.x = 2.0;
  position.y = 1.5;
  position.theta = 0.3;
  position.map_id = "hall";
  position.localization_score = 0.97;
  state.agv_position = position;
  state.velocity = types::Velocity{0.8, 0.0, 0.1};
  state.driving = true;
  state.battery_state.battery_charge = 71.5;
  state.battery_state.battery_voltage = 48.2;
  state.battery_state.charging = false;
  state.operating_mode = types::OperatingMode::AUTOMATIC;
  state.safety_state.e_stop = types::EStop::NONE;
  state.safety_state.field_violation = false;
  return state;
}

std::string fleet_serial(int index) { return "fleet" + std::to_string(index); }

std::string fleet_state_topic(int index) { return "uagv/v2/acme/" + fleet_serial(index) + "/state"; }

FleetStateText::FleetStateText(int index) {
  nlohmann::json json;
  types::to_json(json, fleet_state(index));
  text_ = json.dump();
  // Matches only compact output, with no space after the colon, which is what dump() without an
  // indent writes.
  const std::string key = "\"headerId\":" + std::to_string(widest_header_id);
  const auto at = text_.find(key);
  if (at == std::string::npos) throw std::logic_error("no headerId in the encoded State");
  // The match ends right after the id, so ten back from its end is the first digit. The quoted
  // name and colon take 11 characters, which makes this at + 11.
  id_at_ = at + key.size() - 10;
}

// Id 42 becomes eight spaces and "42". A 32-bit id has at most ten digits, so it fits, and the
// buffer's eleventh character holds the terminator, which is not copied. Replacing ten characters
// by ten keeps id_at_ valid for the next call. A reference obtained from text() sees the change.
void FleetStateText::stamp_header_id(std::uint32_t header_id) {
  char digits[11];
  std::snprintf(digits, sizeof digits, "%10u", header_id);  // right-aligned: JSON allows the spaces
  text_.replace(id_at_, 10, digits, 10);
}

}  // namespace kestrun::bench
