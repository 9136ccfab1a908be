#pragma once
// Whether a message on a vehicle's topics may be taken: its header must name that vehicle and
// protocol major version 2, and a State's header id must pass the vehicle's StateHeaderIds. A
// message that fails is dropped with a one-line report naming why.

#include <cstdint>
#include <optional>
#include <string>

#include "kestrun/master/agv.hpp"
#include "kestrun/types/header.hpp"
#include "state_header_ids.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

// Why `header`, of a message on `agv`'s topics, does not come from that vehicle: it names another
// manufacturer or serial number, or a major version other than 2. Nothing when it does.
std::optional<std::string> foreign_header(const AGV& agv, const types::Header& header);

// Whether a State with `header` is applied, judged by its header id (state_header_ids.hpp), and
// the line to report: why it is dropped, or that the vehicle's States are counted anew from it.
struct StateIdCheck {
  bool apply = true;
  std::optional<std::string> report;
};

// Judges the State and notes an applied one as the State applied last. The book's lock is held.
StateIdCheck check_state_header_id(VehicleBook& book, const types::Header& header);

}  // namespace kestrun::master::detail
