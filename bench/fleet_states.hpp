#pragma once
// The States of the fleet benchmarks: what a vehicle half way along an order reports, about
// 1.6 KB of JSON each, encoded once and stamped with a new header id as each is sent.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrun/types/state.hpp"

namespace kestrun::bench {

// "fleet<index>" of manufacturer "acme".
std::string fleet_serial(int index);
std::string fleet_state_topic(int index);

// What vehicle `index` reports half way along its order "order-<index>": nodes and edges ahead,
// action states, position, velocity, battery and safety; its header id is the widest one.
types::State fleet_state(int index);

// A State of vehicle `index` as JSON, with a header id that stamp_header_id can overwrite in
// place (the text keeps its length).
class FleetStateText {
 public:
  explicit FleetStateText(int index);
  const std::string& text() const { return text_; }
  void stamp_header_id(std::uint32_t header_id);

 private:
  std::string text_;
  std::size_t id_at_ = 0;  // the ten characters of the header id's value
};

}  // namespace kestrun::bench
