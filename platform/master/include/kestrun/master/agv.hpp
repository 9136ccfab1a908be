#pragma once
// The master's record of one onboarded vehicle.
//
// Only a VDA5050Master creates AGV objects (VDA5050Master::get_agv hands them out); each is
// shared between the master and its users and stays readable after the vehicle is offboarded,
// showing what the master last knew.
//
// Threading: every query may be called from any thread, also from inside an event handler. A
// query takes the record's own lock for a moment and never waits for a master thread, a handler
// or the network. Results are copies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestrun/master/decisions.hpp"
#include "kestrun/master/export.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::master {

namespace detail {
struct VehicleBook;
struct MasterCore;
}  // namespace detail

class KESTRUN_MASTER_API AGV : public std::enable_shared_from_this<AGV> {
 public:
  // Only the master can name this key, so only the master constructs AGVs.
  class ConstructionKey {
    friend struct detail::MasterCore;
    ConstructionKey() = default;
  };
  AGV(ConstructionKey, std::string interface_name, std::string manufacturer, std::string serial_number);
  ~AGV();
  AGV(const AGV&) = delete;
  AGV& operator=(const AGV&) = delete;

  const std::string& get_interface_name() const { return interface_name_; }
  const std::string& get_manufacturer() const { return manufacturer_; }
  const std::string& get_serial_number() const { return serial_number_; }
  // "<manufacturer>/<serialNumber>"; the first argument of every vehicle event.
  const std::string& get_agv_id() const { return agv_id_; }

  // True while the last Connection message says ONLINE.
  bool is_connected() const;
  // The last Connection message's state; OFFLINE before any arrived.
  types::ConnectionState get_connection_status() const;
  AGVState get_operational_state() const;

  std::optional<types::State> get_last_state() const;
  std::optional<types::Connection> get_last_connection() const;
  std::optional<types::Factsheet> get_last_factsheet() const;
  std::optional<types::Visualization> get_last_visualization() const;

  // The active order is the one the master sent last or, before it sent any, the one the
  // vehicle reports. It is complete once the vehicle reports no node or edge left for it and
  // its actions ended.
  bool has_active_order() const;
  std::optional<std::string> active_order_id() const;
  std::optional<std::uint32_t> active_order_update_id() const;
  bool is_order_complete() const;

  // Orders and instant-action messages waiting to be sent (set aside ones not counted).
  std::size_t get_pending_order_count() const;
  std::size_t get_pending_instant_actions_count() const;

 private:
  friend struct detail::MasterCore;

  std::string interface_name_;
  std::string manufacturer_;
  std::string serial_number_;
  std::string agv_id_;
  std::unique_ptr<detail::VehicleBook> book_;
};

}  // namespace kestrun::master
