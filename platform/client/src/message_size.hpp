#pragma once
// What a decoded message holds in memory, for the byte budget of the worker's inbox: the records
// themselves, their vectors and the texts that do not fit in a string's own storage. An estimate
// (allocator overhead is left out), but one that grows with every part a sender can make large.

#include <cstddef>

#include "kestrun/execution/protocol_adapter.hpp"
#include "kestrun/types/action.hpp"
#include "kestrun/types/order.hpp"

namespace kestrun::client::adapter::detail {

std::size_t bytes_held(const types::Order& order);
std::size_t bytes_held(const types::InstantActions& actions);
std::size_t bytes_held(const execution::DecodeFailure& failure);

}  // namespace kestrun::client::adapter::detail
