#pragma once
// The name of one request that the migration layer handed to a robot's callables: one
// navigation, one action or one localization.

#include <cstdint>
#include <memory>

namespace kestrun::rmf_migration {

struct ActivityIdentifier {
  // Drawn from the fleet's activity counter when the request arrived; unique within one fleet.
  std::uint64_t id = 0;

  bool operator==(const ActivityIdentifier& other) const { return id == other.id; }
  bool operator!=(const ActivityIdentifier& other) const { return !(*this == other); }
};

// Identifiers are made only by the request handlers and are always shared, never copied.
using ActivityIdentifierPtr = std::shared_ptr<const ActivityIdentifier>;

}  // namespace kestrun::rmf_migration
