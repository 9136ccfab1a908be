#pragma once
// Whether a message on a vehicle's topics may be taken: its header must name that vehicle and
// protocol major version 2, and a State must be newer than the one applied last. A message that
// fails is dropped with a one-line report naming why.

#include <cstdint>
#include <optional>
#include <string>

#include "kestrun/master/agv.hpp"
#include "kestrun/types/header.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

// Why `header`, of a message on `agv`'s topics, does not come from that vehicle: it names another
// manufacturer or serial number, or a major version other than 2. Nothing when it does.
std::optional<std::string> foreign_header(const AGV& agv, const types::Header& header);

// Header ids count up modulo 2^32: `candidate` is newer than `last` when it is ahead of it by
// less than half that range, so counting on past 4294967295 to 0 stays newer.
bool is_newer_header_id(std::uint32_t candidate, std::uint32_t last);

// Why a State with `header` must not be applied: its header id is not newer than that of the
// State applied last (a replayed or reordered State). The book's lock is held.
std::optional<std::string> stale_state(const VehicleBook& book, const types::Header& header);

}  // namespace kestrun::master::detail
