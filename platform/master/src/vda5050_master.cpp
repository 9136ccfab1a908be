/*
 * Gives callers one object for running a fleet and passes nearly all of its work to a shared
 * MasterCore, which keeps the vehicles, queues, handlers and connection. Vehicles are addressed by
 * manufacturer and serial number, and a lookup in the core decides whether one is onboarded. Three
 * things are worked out here instead: sorting the results of batch calls, swapping in a newly
 * loaded layout under the core's layout mutex, and generating the on_ methods that store handlers
 * in the core's table.
 */
#include "kestrun/master/vda5050_master.hpp"

#include <stdexcept>

#include "identity.hpp"
#include "kestrun/layout/loading.hpp"
#include "kestrun/types/constants.hpp"
#include "master_core.hpp"

namespace kestrun::master {

using detail::Handlers;

// Rejects an empty client before a core exists, so the constructor can hand the pointer on
// unchecked. make_shared builds the object from outside the class and so needs a constructor it
// may call; the ConstructionKey argument marks that constructor as the one meant for this
// function.
std::shared_ptr<VDA5050Master> VDA5050Master::make(
    std::shared_ptr<transport::MqttClientInterface> mqtt_client) {
  if (!mqtt_client) throw std::invalid_argument("VDA5050Master::make: the MQTT client is empty");
  return std::make_shared<VDA5050Master>(ConstructionKey{}, std::move(mqtt_client));
}

VDA5050Master::VDA5050Master(ConstructionKey, std::shared_ptr<transport::MqttClientInterface> mqtt_client)
    : core_(std::make_shared<detail::MasterCore>(std::move(mqtt_client))) {}

// The core is held by shared_ptr and lives on while anything else holds it, so it is shut down
// explicitly here and not left to its own destructor. A master may be destroyed while still
// connected.
VDA5050Master::~VDA5050Master() { core_->shut_down(); }

void VDA5050Master::connect() { core_->connect(); }
void VDA5050Master::disconnect() { core_->disconnect(); }
bool VDA5050Master::is_connected() const { return core_->is_connected(); }
VDA5050Master::BrokerStatusSnapshot VDA5050Master::get_broker_status() const {
  return core_->broker_status();
}

// Without an interface name the vehicle is onboarded under types::default_interface_name, as
// onboard_agv_batch does too; the queue settings pass through unchanged.
void VDA5050Master::onboard_agv(const std::string& manufacturer, const std::string& serial_number,
                                std::size_t max_queue_size, bool drop_oldest) {
  core_->onboard(types::default_interface_name, manufacturer, serial_number, max_queue_size, drop_oldest);
}

void VDA5050Master::onboard_agv(const std::string& interface_name, const std::string& manufacturer,
                                const std::string& serial_number, std::size_t max_queue_size,
                                bool drop_oldest) {
  core_->onboard(interface_name, manufacturer, serial_number, max_queue_size, drop_oldest);
}

// Drops the core's result, so a caller who must know whether a vehicle was really removed needs
// offboard_agv_batch, which counts it.
void VDA5050Master::offboard_agv(const std::string& manufacturer, const std::string& serial_number) {
  core_->offboard(manufacturer, serial_number);
}

// The answer holds only for the moment of the call. To go on and use the vehicle, call get_agv
// once and test its pointer, since another thread may offboard the vehicle between two calls.
bool VDA5050Master::is_agv_onboarded(const std::string& manufacturer,
                                     const std::string& serial_number) const {
  return core_->find(manufacturer, serial_number) != nullptr;
}

// Null when the vehicle is not onboarded, so test the pointer before use.
std::shared_ptr<AGV> VDA5050Master::get_agv(const std::string& manufacturer,
                                            const std::string& serial_number) const {
  return core_->find(manufacturer, serial_number);
}

std::vector<VDA5050Master::Key> VDA5050Master::get_onboarded_agvs() const { return core_->keys(); }

void VDA5050Master::cancel_pending_orders(const std::string& manufacturer, const std::string& serial_number) {
  core_->cancel_pending_orders(manufacturer, serial_number);
}

// What is called mode-cancelled here is called set aside in the core: orders and instant actions
// that were waiting when the vehicle left automatic mode.
std::pair<std::size_t, std::size_t> VDA5050Master::resume_mode_cancelled_queue(
    const std::string& manufacturer, const std::string& serial_number) {
  return core_->resume_set_aside(manufacturer, serial_number);
}

std::pair<std::size_t, std::size_t> VDA5050Master::discard_mode_cancelled_queue(
    const std::string& manufacturer, const std::string& serial_number) {
  return core_->discard_set_aside(manufacturer, serial_number);
}

// Puts each spec into one of three lists, in input order, and goes on after a failure. A vehicle
// listed twice is found by the second lookup: for a new vehicle A, the specs A, A and one with an
// invalid serial number give one onboarded, one skipped and one failed.
VDA5050Master::BatchOnboardResult VDA5050Master::onboard_agv_batch(const std::vector<OnboardSpec>& specs) {
  BatchOnboardResult result;
  for (const auto& spec : specs) {
    // Tested first, so that an invalid name never reaches the core. The failed list therefore
    // mixes vehicles that were never onboarded with those from the catch below; is_agv_onboarded
    // tells them apart.
    if (!detail::is_valid_identity(spec.manufacturer) || !detail::is_valid_identity(spec.serial_number)) {
      result.failed.push_back(spec);
    } else if (core_->find(spec.manufacturer, spec.serial_number)) {
      result.skipped_already_onboarded.push_back(spec);
    } else {
      // The try block is inside the loop so that an exception costs only its own spec and the rest
      // are still onboarded.
      try {
        core_->onboard(types::default_interface_name, spec.manufacturer, spec.serial_number,
                       spec.max_queue_size, spec.drop_oldest);
        result.onboarded.push_back(spec);
      } catch (const std::exception&) {
        result.failed.push_back(spec);  // onboarded, but its topics could not be subscribed
      }
    }
  }
  return result;
}

// Counts only the keys for which the core reports a removal, so the result can be smaller than the
// number of keys.
std::size_t VDA5050Master::offboard_agv_batch(const std::vector<Key>& keys) {
  std::size_t offboarded = 0;
  for (const auto& [manufacturer, serial_number] : keys) {
    if (core_->offboard(manufacturer, serial_number)) ++offboarded;
  }
  return offboarded;
}

// Returns false while the broker is down and leaves nothing in the queue; assign_order accepts an
// order then and keeps it for the reconnect.
bool VDA5050Master::publish_order(const std::string& manufacturer, const std::string& serial_number,
                                  const types::Order& order) {
  return core_->publish_order(manufacturer, serial_number, order);
}

OrderAssignmentResult VDA5050Master::assign_order(const std::string& manufacturer,
                                                  const std::string& serial_number,
                                                  const types::Order& order) {
  return core_->assign_order(manufacturer, serial_number, order);
}

bool VDA5050Master::publish_instant_actions(const std::string& manufacturer, const std::string& serial_number,
                                            const types::InstantActions& actions) {
  return core_->publish_instant_actions(manufacturer, serial_number, actions);
}

InstantActionAssignmentResult VDA5050Master::assign_instant_actions(const std::string& manufacturer,
                                                                    const std::string& serial_number,
                                                                    const types::InstantActions& actions) {
  return core_->assign_instant_actions(manufacturer, serial_number, actions);
}

// Reads and parses the file before taking the lock, so that readers of the current layout never
// wait for the disk. The result goes back to the caller whether or not the layout was replaced.
layout::LayoutLoadResult VDA5050Master::load_layout_from_config(const std::string& path) {
  layout::LayoutLoadResult result = layout::load_from_file(path);
  // A layout that came with errors is not installed; the one in use stays.
  if (result.lif && result.errors.empty()) {
    // Copied, because the result still has to carry its own layout back to the caller.
    std::shared_ptr<const layout::LIF> loaded = std::make_shared<const layout::LIF>(*result.lif);
    std::lock_guard lock(core_->layout_mutex);
    // After the swap `loaded` holds the former layout. It was declared before the lock and so is
    // destroyed after it: if this was the last reference, the old layout is freed with the mutex
    // already released.
    std::swap(core_->layout, loaded);
  }
  return result;
}

// Copies only the pointer under the lock. A caller keeps the layout it got, unchanged, even when a
// later load installs another.
std::shared_ptr<const layout::LIF> VDA5050Master::current_layout() const {
  std::lock_guard lock(core_->layout_mutex);
  return core_->layout;
}

// One registration per event: the handler replaces the event's previous one.
#define KESTRUN_MASTER_REGISTRATION(event, ...)                \
  void VDA5050Master::on_##event(__VA_ARGS__ handler) {        \
    core_->handlers.set(&Handlers::event, std::move(handler)); \
  }

// Each name must be both a member of Handlers and an on_ method declared in the class: `state`
// yields on_state and &Handlers::state. The handler type is the macro's variadic part because its
// commas would otherwise split it into several arguments.
KESTRUN_MASTER_REGISTRATION(state, Handler<const std::string&, const types::State&>)
KESTRUN_MASTER_REGISTRATION(connection, Handler<const std::string&, const types::Connection&>)
KESTRUN_MASTER_REGISTRATION(factsheet, Handler<const std::string&, const types::Factsheet&>)
KESTRUN_MASTER_REGISTRATION(visualization, Handler<const std::string&, const types::Visualization&>)
KESTRUN_MASTER_REGISTRATION(node_reached, Handler<const std::string&, const std::string&>)
KESTRUN_MASTER_REGISTRATION(order_complete, Handler<const std::string&, const std::string&>)
KESTRUN_MASTER_REGISTRATION(order_rejected,
                            Handler<const std::string&, const std::string&, const std::vector<types::Error>&>)
KESTRUN_MASTER_REGISTRATION(errors_appeared, Handler<const std::string&, const std::vector<types::Error>&>)
KESTRUN_MASTER_REGISTRATION(errors_resolved, Handler<const std::string&, const std::vector<types::Error>&>)
KESTRUN_MASTER_REGISTRATION(new_base_requested, VehicleHandler)
KESTRUN_MASTER_REGISTRATION(mode_changed,
                            Handler<const std::string&, types::OperatingMode, types::OperatingMode>)
KESTRUN_MASTER_REGISTRATION(paused, Handler<const std::string&, bool>)
KESTRUN_MASTER_REGISTRATION(driving, Handler<const std::string&, bool>)
KESTRUN_MASTER_REGISTRATION(loads_changed, Handler<const std::string&, const std::vector<types::Load>&>)
KESTRUN_MASTER_REGISTRATION(connect, VehicleHandler)
KESTRUN_MASTER_REGISTRATION(offline, VehicleHandler)
KESTRUN_MASTER_REGISTRATION(connection_broken, VehicleHandler)
KESTRUN_MASTER_REGISTRATION(state_timeout, VehicleHandler)
KESTRUN_MASTER_REGISTRATION(state_resumed, VehicleHandler)
KESTRUN_MASTER_REGISTRATION(broker_disconnected, Handler<>)
KESTRUN_MASTER_REGISTRATION(broker_reconnected, Handler<>)

#undef KESTRUN_MASTER_REGISTRATION

}  // namespace kestrun::master
