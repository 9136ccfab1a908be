/*
 * Adds up the memory a decoded order, instant-actions message or decode failure occupies, which
 * the mailbox holds against its byte budget. Each bytes_held starts from the sizeof of the whole
 * record, which covers all members stored inline, and then adds only what lies on the heap. The
 * helpers follow the same split: a vector accounts for its elements' records, and the loops add
 * what those elements own in turn, so no byte is counted twice.
 */
#include "message_size.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kestrun::client::adapter::detail {
namespace {

// The heap part of a string: none while it fits in the string's own storage.
std::size_t text(const std::string& value) {
  // An empty string's capacity is the size of its built-in buffer; a larger capacity means a heap
  // block, with one byte more for the terminator.
  static const std::size_t in_place = std::string().capacity();
  return value.capacity() > in_place ? value.capacity() + 1 : 0;
}

std::size_t text(const std::optional<std::string>& value) { return value ? text(*value) : 0; }

template <class T>
std::size_t items(const std::vector<T>& values) {
  // Capacity rather than size, because reserved but unused slots take memory too.
  return values.capacity() * sizeof(T);
}

// Heap part only: the Action record itself is already in the items() of the vector that holds it.
std::size_t action(const types::Action& value) {
  std::size_t bytes = text(value.action_type) + text(value.action_id) + text(value.action_description);
  if (value.action_parameters) {
    bytes += items(*value.action_parameters);
    for (const auto& parameter : *value.action_parameters) bytes += text(parameter.key) + text(parameter.value);
  }
  return bytes;
}

std::size_t actions(const std::vector<types::Action>& values) {
  std::size_t bytes = items(values);
  for (const auto& value : values) bytes += action(value);
  return bytes;
}

std::size_t header(const types::Header& value) {
  return text(value.version) + text(value.manufacturer) + text(value.serial_number);
}

}  // namespace

std::size_t bytes_held(const types::Order& order) {
  std::size_t bytes = sizeof(order) + header(order.header) + text(order.order_id) + text(order.zone_set_id) +
                      items(order.nodes) + items(order.edges);
  for (const auto& node : order.nodes) {
    bytes += text(node.node_id) + actions(node.actions) + text(node.node_description);
    if (node.node_position) bytes += text(node.node_position->map_id) + text(node.node_position->map_description);
  }
  for (const auto& edge : order.edges) {
    bytes += text(edge.edge_id) + text(edge.start_node_id) + text(edge.end_node_id) + actions(edge.actions) +
             text(edge.edge_description) + text(edge.direction);
    if (edge.trajectory) bytes += items(edge.trajectory->knot_vector) + items(edge.trajectory->control_points);
  }
  return bytes;
}

std::size_t bytes_held(const types::InstantActions& message) {
  return sizeof(message) + header(message.header) + actions(message.actions);
}

std::size_t bytes_held(const execution::DecodeFailure& failure) {
  return sizeof(failure) + text(failure.topic) + text(failure.message_type) + text(failure.reason) +
         (failure.order_id ? text(*failure.order_id) : 0);
}

}  // namespace kestrun::client::adapter::detail
