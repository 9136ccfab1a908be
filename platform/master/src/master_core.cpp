/*
 * Runs the broker session's lifecycle and keeps the registry of vehicles. connect opens a fresh
 * inbox, starts the event thread on it, connects the client, then subscribes and flushes the
 * registered vehicles; disconnect undoes this and lets the event thread finish what it holds.
 * control_mutex keeps connecting, disconnecting and onboarding apart, so a vehicle is subscribed
 * either by connect or, during a session, by onboard. Lookups take only registry_mutex and hand
 * out shared pointers, so a vehicle found just before it is offboarded stays valid for its user.
 */
#include "master_core.hpp"

#include <exception>

#include "identity.hpp"
#include "kestrun/types/constants.hpp"

namespace kestrun::master::detail {

MasterCore::~MasterCore() {
  // The master detaches its event thread before the core can go; this only guards against a
  // std::thread destroyed while joinable, which would end the process.
  if (event_thread.joinable()) event_thread.detach();
}

void MasterCore::connect() {
  std::unique_lock control(control_mutex);
  if (session) return;

  const std::weak_ptr<MasterCore> weak = weak_from_this();
  mqtt->set_connection_lost_callback([weak](const std::string&) {
    if (const auto core = weak.lock()) core->broker_lost();
  });
  mqtt->set_connected_callback([weak](const std::string&) {
    if (const auto core = weak.lock()) core->broker_connected();
  });
  {
    // Cleared before connecting, so that the first connected callback of a session is not counted
    // as a reconnect.
    std::lock_guard status(status_mutex);
    lost_since_connected = false;
  }

  // The inbox, the flag and the thread must be ready before the client connects: broker_connected
  // and broker_lost return early while session_active is false.
  auto fresh_inbox = std::make_shared<Inbox>();
  inbox_door->open(fresh_inbox);
  session_active = true;
  event_thread = std::thread(&MasterCore::run_event_thread, shared_from_this(), fresh_inbox);
  try {
    mqtt->connect();
  } catch (...) {
    session_active = false;
    fresh_inbox->close();
    // Taken out under the lock but joined after releasing it: a handler still running on that
    // thread may itself need control_mutex. session was never set, so connect can be tried again.
    std::thread thread = std::move(event_thread);
    control.unlock();
    thread.join();
    throw;
  }
  session = true;
  broker_up = true;

  const auto subscribed = all_vehicles();
  for (const auto& agv : subscribed) {
    try {
      subscribe(agv);
    } catch (const std::exception& e) {
      // One vehicle's failed subscription is reported and the others still get theirs.
      report("cannot subscribe to " + agv->get_agv_id(), e.what());
    }
  }
  control.unlock();
  // Sends what was queued while there was no session.
  for (const auto& agv : subscribed) flush(agv);
}

void MasterCore::disconnect() {
  std::unique_lock control(control_mutex);
  if (!session) return;
  session = false;
  session_active = false;
  broker_up = false;

  std::exception_ptr failure;
  for (const auto& agv : all_vehicles()) {
    try {
      unsubscribe(*agv);
    } catch (const std::exception& e) {
      report("cannot unsubscribe from " + agv->get_agv_id(), e.what());
    }
  }
  try {
    mqtt->disconnect();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }

  // Shut only after the client has disconnected, so that messages arriving until then still reach
  // the event thread.
  const std::shared_ptr<Inbox> closed = inbox_door->shut();
  if (closed) closed->close();
  std::thread thread = std::move(event_thread);
  control.unlock();
  // The event thread delivers what it already holds and ends. Called from one of its own
  // handlers, it ends after that handler returns.
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  // Thrown last, so that a failing client does not stop the cleanup above.
  if (failure) std::rethrow_exception(failure);
}

void MasterCore::shut_down() {
  const Handlers dropped = handlers.take_all();  // destroyed on return, no lock held
  const std::shared_ptr<Inbox> closed = inbox_door->shut();
  if (closed) closed->close();
  session_active = false;
  broker_up = false;
  std::lock_guard control(control_mutex);
  session = false;
  // Detached rather than joined, so destruction does not wait for a handler. The thread was
  // started with its own shared pointers to the core and the inbox.
  if (event_thread.joinable()) event_thread.detach();
}

VDA5050Master::BrokerStatusSnapshot MasterCore::broker_status() const {
  std::lock_guard status(status_mutex);
  return {is_connected(), last_disconnect_at, reconnect_count};
}

void MasterCore::onboard(const std::string& interface_name, const std::string& manufacturer,
                         const std::string& serial_number, std::size_t max_queue_size, bool drop_oldest) {
  check_identity("interface name", interface_name);
  check_identity("manufacturer", manufacturer);
  check_identity("serial number", serial_number);

  std::unique_lock control(control_mutex);
  std::shared_ptr<AGV> agv;
  {
    std::lock_guard registry(registry_mutex);
    auto& slot = vehicles[Key{manufacturer, serial_number}];
    // A filled slot means the vehicle is onboarded already; its queue settings then stay as they
    // were.
    if (slot) return;
    slot = std::make_shared<AGV>(AGV::ConstructionKey{}, interface_name, manufacturer, serial_number);
    agv = slot;
  }
  {
    // Done after the registry lock is released, because the lock order puts book mutexes before
    // registry_mutex.
    VehicleBook& book = book_of(*agv);
    std::lock_guard lock(book.mutex);
    book.max_queue_size = max_queue_size;
    book.drop_oldest = drop_oldest;
  }
  if (session) subscribe(agv);
}

bool MasterCore::offboard(const std::string& manufacturer, const std::string& serial_number) {
  std::unique_lock control(control_mutex);
  std::shared_ptr<AGV> agv;
  {
    std::lock_guard registry(registry_mutex);
    const auto it = vehicles.find(Key{manufacturer, serial_number});
    if (it == vehicles.end()) return false;
    agv = std::move(it->second);
    vehicles.erase(it);
  }
  {
    VehicleBook& book = book_of(*agv);
    std::lock_guard lock(book.mutex);
    // Tells a sender that found the vehicle before it was erased to stop: assign_order and
    // send_front_while check this flag under the same mutex.
    book.onboarded = false;
  }
  try {
    unsubscribe(*agv);
  } catch (const std::exception& e) {
    report("cannot unsubscribe from " + agv->get_agv_id(), e.what());
  }
  return true;
}

std::shared_ptr<AGV> MasterCore::find(const std::string& manufacturer,
                                      const std::string& serial_number) const {
  std::lock_guard registry(registry_mutex);
  const auto it = vehicles.find(Key{manufacturer, serial_number});
  return it == vehicles.end() ? nullptr : it->second;
}

// Returns a copy, so callers can lock books and use the transport without holding registry_mutex.
std::vector<std::shared_ptr<AGV>> MasterCore::all_vehicles() const {
  std::vector<std::shared_ptr<AGV>> all;
  std::lock_guard registry(registry_mutex);
  all.reserve(vehicles.size());
  for (const auto& [key, agv] : vehicles) all.push_back(agv);
  return all;
}

std::vector<MasterCore::Key> MasterCore::keys() const {
  std::vector<Key> all;
  std::lock_guard registry(registry_mutex);
  all.reserve(vehicles.size());
  for (const auto& [key, agv] : vehicles) all.push_back(key);
  return all;
}

}  // namespace kestrun::master::detail
