#pragma once
// The VDA 5050 identity of one robot.

#include <kestrun/types/factsheet.hpp>
#include <optional>
#include <string>

namespace kestrun::rmf_migration {

struct RobotConfiguration {
  std::string manufacturer;
  std::string serial_number;
  std::string interface_name = "uagv";  // first element of the robot's topics
  std::string version = "2.0.0";
  // Kept with the identity; adding a robot does not read it.
  std::optional<kestrun::types::Factsheet> factsheet;
};

}  // namespace kestrun::rmf_migration
