#pragma once
// The inside of a VDA5050Master, shared by the master, its event thread and (weakly) the
// transport's handlers, so that none of them outlives what it uses.
//
// Locks, in the order they may be taken:
//   control_mutex  connect, disconnect, onboarding; may be held while the transport runs.
//   send_mutex     orders header ids and publishes; held while judging, queueing and sending.
//   book mutex     one vehicle's record; held for moments only.
//   registry_mutex, inbox door, inbox and status locks, the handler slots' lock: leaves, held
//                  for moments.
// Calls that a caller may make while holding the Python interpreter lock (queries, handler
// registrations, make, the destructor) take only the leaves and book mutexes, which no one
// holds while calling the transport or a handler. So nothing that holds a lock waits for the
// interpreter lock while its holder waits for that lock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "handler_slots.hpp"
#include "inbox.hpp"
#include "inbox_door.hpp"
#include "kestrun/layout/records.hpp"
#include "kestrun/master/agv.hpp"
#include "kestrun/master/vda5050_master.hpp"
#include "kestrun/transport/mqtt_client.hpp"
#include "state_refresh.hpp"
#include "vehicle_book.hpp"
#include "warnings.hpp"

namespace kestrun::master::detail {

struct MasterCore : std::enable_shared_from_this<MasterCore> {
  using Key = VDA5050Master::Key;
  using SystemTime = std::chrono::sys_time<std::chrono::nanoseconds>;

  explicit MasterCore(std::shared_ptr<transport::MqttClientInterface> client) : mqtt(std::move(client)) {}
  ~MasterCore();

  static VehicleBook& book_of(const AGV& agv) { return *agv.book_; }

  // Lifecycle (master_core.cpp).
  void connect();
  void disconnect();
  void shut_down();  // the master is destroyed: drop handlers, stop the event thread unwaited
  bool is_connected() const { return session_active.load() && broker_up.load(); }
  VDA5050Master::BrokerStatusSnapshot broker_status() const;

  // Vehicles (master_core.cpp).
  void onboard(const std::string& interface_name, const std::string& manufacturer,
               const std::string& serial_number, std::size_t max_queue_size, bool drop_oldest);
  bool offboard(const std::string& manufacturer, const std::string& serial_number);
  std::shared_ptr<AGV> find(const std::string& manufacturer, const std::string& serial_number) const;
  std::vector<std::shared_ptr<AGV>> all_vehicles() const;
  std::vector<Key> keys() const;

  // Sending (sending.cpp).
  bool publish_order(const std::string& manufacturer, const std::string& serial_number,
                     const types::Order& order);
  OrderAssignmentResult assign_order(const std::string& manufacturer, const std::string& serial_number,
                                     const types::Order& order);
  bool publish_instant_actions(const std::string& manufacturer, const std::string& serial_number,
                               const types::InstantActions& actions);
  InstantActionAssignmentResult assign_instant_actions(const std::string& manufacturer,
                                                       const std::string& serial_number,
                                                       const types::InstantActions& actions);
  void cancel_pending_orders(const std::string& manufacturer, const std::string& serial_number);
  std::pair<std::size_t, std::size_t> resume_set_aside(const std::string& manufacturer,
                                                       const std::string& serial_number);
  std::pair<std::size_t, std::size_t> discard_set_aside(const std::string& manufacturer,
                                                        const std::string& serial_number);
  // Sends what the vehicle's queues may send now.
  void flush(const std::shared_ptr<AGV>& agv);

  // Incoming messages (receiving.cpp): posted as they come, decoded on the event thread.
  void subscribe(const std::shared_ptr<AGV>& agv);
  void unsubscribe(const AGV& agv);
  void broker_lost();
  void broker_connected();

  // The event thread (event_thread.cpp).
  static void run_event_thread(std::shared_ptr<MasterCore> core, std::shared_ptr<Inbox> inbox);
  bool post(Inbound item);

  const std::shared_ptr<transport::MqttClientInterface> mqtt;
  HandlerSlots handlers;

  mutable std::mutex layout_mutex;
  std::shared_ptr<const layout::LIF> layout;

 private:
  // The caller holds send_mutex.
  void flush_locked(const std::shared_ptr<AGV>& agv);
  void resend_due_locked(const AGV& agv);  // what delivery.hpp made due to go out again
  bool send_order_locked(const AGV& agv, const types::Order& order);
  bool send_instant_actions_locked(const AGV& agv, const types::InstantActions& actions);
  bool send_state_request_locked(const AGV& agv, const std::string& action_id);

  // Event thread only.
  void event_loop(Inbox& inbox);
  void process(VehicleMessage& item, const Handlers& handlers);
  void process(BrokerLost& item, const Handlers& handlers);
  void process(BrokerRegained& item, const Handlers& handlers);
  void take_state(const std::shared_ptr<AGV>& agv, std::shared_ptr<const types::State> state,
                  const Handlers& h);
  void take_connection(const std::shared_ptr<AGV>& agv, const types::Connection& connection,
                       const Handlers& h);
  void take_factsheet(const std::shared_ptr<AGV>& agv, std::shared_ptr<const types::Factsheet> sheet,
                      const Handlers& h);
  void take_visualization(const std::shared_ptr<AGV>& agv, types::Visualization visualization,
                          const Handlers& h);
  void scan_timeouts();
  // Asks the vehicles whose turn came for their State (state_refresh.hpp; state_requests.cpp).
  void request_missing_states(Clock::time_point now);
  void watch(std::optional<Clock::time_point> deadline);
  Clock::time_point next_scan = Clock::time_point::max();
  StateRefresh state_refresh;
  std::uint64_t state_requests_sent = 0;
  // Begins the action id of every stateRequest this master sends: made at random, so that the ids
  // of a restarted master differ from those a vehicle may remember.
  const std::string state_request_prefix = make_state_request_prefix();

  mutable std::mutex registry_mutex;
  std::map<Key, std::shared_ptr<AGV>> vehicles;

  std::mutex control_mutex;
  bool session = false;  // between connect and disconnect
  std::thread event_thread;
  std::atomic<bool> session_active{false};
  std::atomic<bool> broker_up{false};

  // Shared with the transport's handlers (receiving.cpp).
  const std::shared_ptr<InboxDoor> inbox_door = std::make_shared<InboxDoor>();

  mutable std::mutex status_mutex;
  bool lost_since_connected = false;
  std::optional<SystemTime> last_disconnect_at;
  std::uint64_t reconnect_count = 0;

  std::mutex send_mutex;
};

}  // namespace kestrun::master::detail
