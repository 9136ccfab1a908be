#pragma once
// The fleet master control: onboards vehicles, judges and sends orders and instant actions,
// tracks each vehicle's messages and reports vehicle events to handlers.
//
// Topics. A vehicle is addressed as "<interface>/v2/<manufacturer>/<serialNumber>/<topic>"; the
// interface name is "uagv" unless given at onboarding. Onboarding subscribes to the vehicle's
// state, connection, factsheet and visualization topics (at once when connected, else on
// connect). Every message the master sends gets a header id counted per topic, the current
// time, version "2.0.0" and the vehicle's identity; the header the caller gave is replaced.
//
// Orders. assign_order judges an order by the table below, first match wins:
//   AGV_NOT_ONBOARDED             the vehicle is not onboarded
//   AGV_OFFLINE                   its last Connection is not ONLINE, or none came
//   AGV_NO_STATE_YET              no State came
//   AGV_NOT_READY                 a FATAL error, an e-stop, or its States stopped coming
//   AGV_MODE_NOT_AUTO             neither AUTOMATIC nor SEMIAUTOMATIC
//   AGV_POSITION_NOT_INITIALIZED  no position, or one not initialized
//   DUPLICATE_IGNORED             this (order id, update id) was sent or is queued already
//   STITCH_REJECTED               an update with a lower update id, or whose first node is not
//                                 the last released node of its base
//   STITCH_QUEUED                 an update whose base is still queued, or the broker is down
//   AGV_QUEUE_FULL                it must wait, the queue holds max_queue_size orders and
//                                 drop_oldest is false (or max_queue_size is 0)
//   ASSIGNED                      sent, or queued (FIFO) behind a busy vehicle or a broker that
//                                 is down; a full queue with drop_oldest drops its oldest order
//                                 and the result carries an "orderDropped" warning
// A vehicle is busy while the order sent last is not yet seen in a State or the State's order
// is unfinished. Queued orders go out on each State, on reconnect and on resume, once the
// vehicle is AVAILABLE and not busy; a queued update goes out as soon as a State has shown its
// base (an update of a base sent but not yet shown is ASSIGNED and waits for it outside the
// queue),
// so a base lost on the way goes out again before its update. When the base is given up or
// refused, its waiting updates are dropped, each with an "orderDropped" warning in the rejection.
//
// Instant actions. assign_instant_actions judges by:
//   AGV_NOT_ONBOARDED, AGV_OFFLINE  as for orders
//   INVALID_CONTENT                 no actions, an empty type or id, an id repeated, a blocking
//                                   type that names none
//   EXCEEDS_PROTOCOL_LIMITS         more actions, parameters or a longer id than the factsheet
//                                   allows
//   AGV_CANNOT_PERFORM_ACTION       a type the factsheet does not list with INSTANT scope
//   DUPLICATE_ACTION_ID             an id in the last State's action states, or sent and not
//                                   yet seen
//   AGV_MODE_NOT_AUTO_FOR_ACTION    neither AUTOMATIC nor SEMIAUTOMATIC (stateRequest and
//                                   factsheetRequest are always allowed)
//   ACTION_BLOCKED_BY_DRIVING       a HARD action while driving (cancelOrder, startPause and
//                                   stopPause are always allowed)
//   HARD_ACTION_BLOCKED             a HARD action while an earlier HARD instant action runs
//   AGV_QUEUE_FULL                  the broker is down and the queue is full
//   ASSIGNED                        sent, or queued while the broker is down
// A check without data to judge by (no factsheet, an empty action list in it, no State) passes.
//
// publish_order and publish_instant_actions send without any check; they return false only
// for a vehicle that is not onboarded or a broker that is down.
//
// Leaving automatic mode (to MANUAL, SERVICE or TEACHIN) moves both queues of the vehicle
// aside: resume_mode_cancelled_queue puts them back in front of what was queued since,
// discard_mode_cancelled_queue drops them.
//
// Events. Every handler runs on the master's one event thread, which runs from connect to
// disconnect; the first argument of a vehicle event is AGV::get_agv_id(). Per State they fire in
// this order: state, state_resumed, mode_changed(old, new), driving, paused, loads_changed,
// errors_appeared, order_rejected, errors_resolved, new_base_requested, node_reached,
// order_complete. The first State of a vehicle fires only state and errors_appeared.
//   state, connection, factsheet, visualization  each message
//   connect, offline, connection_broken          the connection state becomes that value
//   state_timeout      ONLINE and no State for 3 x the factsheet's default_state_interval (30 s
//                      without one, at most a day); state_resumed with the next State
//   mode_changed, driving, paused, loads_changed the value changed
//   errors_appeared, errors_resolved             errors added, errors gone
//   order_rejected(order id, errors)             new errors naming the order sent last while
//                                                 the vehicle has not yet shown it; an
//                                                 "orderNotSeen" warning for an order no State
//                                                 showed though sent 4 times, or for an order
//                                                 the vehicle ended at its last node but took up
//                                                 at a later update than the first one sent; the
//                                                 errors naming an order that ended short of its
//                                                 last node
//   new_base_requested                           the flag becomes true
//   node_reached(node id)                        the last node id or its sequence id changes
//   order_complete(order id)                     the vehicle ended the order at its last node
//                                                 (node id and sequence id); once per (order
//                                                 id, update id)
//   broker_disconnected, broker_reconnected      the broker connection is lost, regained
// An exception leaving a handler is reported as one line on stderr and drops only that event.
//
// Messages taken. A vehicle message whose header names another manufacturer or serial number
// than its topic, or a major version other than 2, and a State whose header id is not newer
// (modulo 2^32) than the last one taken, are dropped with one line on stderr; a vehicle's header
// ids may start anew after it says ONLINE again. An order or instant action that no State shows
// goes out again (an order also when the vehicle says ONLINE again), at most 3 times.
// An empty handler means no handler.
//
// Threading. All operations may be called from any thread, also from inside a handler. The
// queries, the handler registrations, make and the destructor never wait for a master thread or
// a handler. connect, disconnect, onboarding, the order and instant-action operations and the
// queue operations may wait for the network and for each other; disconnect delivers the events
// already queued and then waits for the event thread (from inside a handler it does not wait).
// Handlers are never called, copied or destroyed under a lock of the master. Destroying a
// master that was not disconnected stops its event thread without waiting for it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/layout/load_error.hpp"
#include "kestrun/master/agv.hpp"
#include "kestrun/master/decisions.hpp"
#include "kestrun/master/export.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "kestrun/types/action.hpp"
#include "kestrun/types/connection.hpp"
#include "kestrun/types/factsheet.hpp"
#include "kestrun/types/load.hpp"
#include "kestrun/types/order.hpp"
#include "kestrun/types/state.hpp"
#include "kestrun/types/visualization.hpp"

namespace kestrun::master {

class KESTRUN_MASTER_API VDA5050Master : public std::enable_shared_from_this<VDA5050Master> {
 public:
  struct BrokerStatusSnapshot {
    bool connected;
    std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> last_disconnect_at;
    std::uint64_t reconnect_count;
  };
  struct OnboardSpec {
    std::string manufacturer;
    std::string serial_number;
    std::size_t max_queue_size = 10;
    bool drop_oldest = true;
  };
  struct BatchOnboardResult {
    std::vector<OnboardSpec> onboarded;
    std::vector<OnboardSpec> skipped_already_onboarded;
    std::vector<OnboardSpec> failed;  // invalid identities
  };
  using Key = std::pair<std::string, std::string>;  // (manufacturer, serial number)

  template <class... Args>
  using Handler = std::function<void(Args...)>;
  using VehicleHandler = Handler<const std::string&>;

  // Throws std::invalid_argument for an empty client.
  static std::shared_ptr<VDA5050Master> make(std::shared_ptr<transport::MqttClientInterface> mqtt_client);
  ~VDA5050Master();
  VDA5050Master(const VDA5050Master&) = delete;
  VDA5050Master& operator=(const VDA5050Master&) = delete;

  // Connects the client, starts the event thread, subscribes every onboarded vehicle and sends
  // what was queued. Throws what the client throws; nothing is started then. Connecting a
  // connected master does nothing.
  void connect();
  // Stops subscribing, disconnects the client, delivers the events already queued and ends the
  // event thread. Queues and records are kept for the next connect.
  void disconnect();
  // True between connect and disconnect while the broker connection stands.
  bool is_connected() const;
  BrokerStatusSnapshot get_broker_status() const;

  // Throws std::invalid_argument when an identity is empty or holds '/', '+', '#' or NUL.
  // Onboarding an onboarded vehicle changes nothing.
  void onboard_agv(const std::string& manufacturer, const std::string& serial_number,
                   std::size_t max_queue_size, bool drop_oldest);
  void onboard_agv(const std::string& interface_name, const std::string& manufacturer,
                   const std::string& serial_number, std::size_t max_queue_size, bool drop_oldest);
  // Unsubscribes and forgets the vehicle and its queues; unknown vehicles are ignored.
  void offboard_agv(const std::string& manufacturer, const std::string& serial_number);
  bool is_agv_onboarded(const std::string& manufacturer, const std::string& serial_number) const;
  // Empty for a vehicle that is not onboarded.
  std::shared_ptr<AGV> get_agv(const std::string& manufacturer, const std::string& serial_number) const;
  std::vector<Key> get_onboarded_agvs() const;  // sorted by key

  // Drops the orders waiting to be sent (not those set aside by a mode change).
  void cancel_pending_orders(const std::string& manufacturer, const std::string& serial_number);
  // (orders, instant-action messages) put back or dropped; (0, 0) for an unknown vehicle.
  std::pair<std::size_t, std::size_t> resume_mode_cancelled_queue(const std::string& manufacturer,
                                                                  const std::string& serial_number);
  std::pair<std::size_t, std::size_t> discard_mode_cancelled_queue(const std::string& manufacturer,
                                                                   const std::string& serial_number);

  BatchOnboardResult onboard_agv_batch(const std::vector<OnboardSpec>& specs);
  // The number of vehicles that were onboarded and are now offboarded.
  std::size_t offboard_agv_batch(const std::vector<Key>& keys);

  bool publish_order(const std::string& manufacturer, const std::string& serial_number,
                     const types::Order& order);
  OrderAssignmentResult assign_order(const std::string& manufacturer, const std::string& serial_number,
                                     const types::Order& order);
  bool publish_instant_actions(const std::string& manufacturer, const std::string& serial_number,
                               const types::InstantActions& actions);
  InstantActionAssignmentResult assign_instant_actions(const std::string& manufacturer,
                                                       const std::string& serial_number,
                                                       const types::InstantActions& actions);

  // Loads a LIF file; a layout that loads without errors becomes the current layout.
  layout::LayoutLoadResult load_layout_from_config(const std::string& path);
  // The layout loaded last without errors, if any.
  std::shared_ptr<const layout::LIF> current_layout() const;

  // Registering replaces the previous handler of the event.
  void on_state(Handler<const std::string&, const types::State&> handler);
  void on_connection(Handler<const std::string&, const types::Connection&> handler);
  void on_factsheet(Handler<const std::string&, const types::Factsheet&> handler);
  void on_visualization(Handler<const std::string&, const types::Visualization&> handler);
  void on_node_reached(Handler<const std::string&, const std::string&> handler);
  void on_order_complete(Handler<const std::string&, const std::string&> handler);
  void on_order_rejected(
      Handler<const std::string&, const std::string&, const std::vector<types::Error>&> handler);
  void on_errors_appeared(Handler<const std::string&, const std::vector<types::Error>&> handler);
  void on_errors_resolved(Handler<const std::string&, const std::vector<types::Error>&> handler);
  void on_new_base_requested(VehicleHandler handler);
  void on_mode_changed(Handler<const std::string&, types::OperatingMode, types::OperatingMode> handler);
  void on_paused(Handler<const std::string&, bool> handler);
  void on_driving(Handler<const std::string&, bool> handler);
  void on_loads_changed(Handler<const std::string&, const std::vector<types::Load>&> handler);
  void on_connect(VehicleHandler handler);
  void on_offline(VehicleHandler handler);
  void on_connection_broken(VehicleHandler handler);
  void on_state_timeout(VehicleHandler handler);
  void on_state_resumed(VehicleHandler handler);
  void on_broker_disconnected(Handler<> handler);
  void on_broker_reconnected(Handler<> handler);

  class ConstructionKey {
    friend class VDA5050Master;
    ConstructionKey() = default;
  };
  VDA5050Master(ConstructionKey, std::shared_ptr<transport::MqttClientInterface> mqtt_client);

 private:
  std::shared_ptr<detail::MasterCore> core_;
};

}  // namespace kestrun::master
