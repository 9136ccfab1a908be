/*
 * Turns the callbacks of a master into a list of Event entries, each with a name, a vehicle id and
 * a short text, appended to one vector under a mutex. The callbacks arrive on the master's event
 * thread while a test reads, so the queries take the same lock and hand out copies or counts. The
 * handlers capture `this`, so the log must outlive the last callback of the master it was attached
 * to. A test typically clears the log, causes something, blocks in wait_for and then compares
 * names or details.
 */
#include "event_log.hpp"

#include "kestrun/testing/broker.hpp"

namespace kestrun::master::test {

namespace {

// The enumerator's number is the index, so the texts must stand in enumerator order and the mode
// must be a declared one.
std::string mode_name(types::OperatingMode mode) {
  return std::string(types::EnumInfo<types::OperatingMode>::texts[static_cast<std::size_t>(mode)]);
}

// Puts a comma only between entries: errors e1 and e2 give "e1,e2", no errors give an empty text.
std::string error_types(const std::vector<types::Error>& errors) {
  std::string text;
  for (const auto& e : errors) text += (text.empty() ? "" : ",") + e.error_type;
  return text;
}

}  // namespace

void EventLog::attach(VDA5050Master& master) {
  using S = const std::string&;
  // Makes the handler for events that carry only a vehicle id. The name is kept as a pointer, so
  // pass string literals.
  const auto vehicle = [this](const char* name) { return [this, name](S id) { add({name, id, {}}); }; };
  master.on_state([this](S id, const types::State& s) {
    add({"state", id, std::to_string(s.header.header_id)});
  });
  master.on_connection([this](S id, const types::Connection& c) {
    add({"connection", id,
         std::string(
             types::EnumInfo<types::ConnectionState>::texts[static_cast<std::size_t>(c.connection_state)])});
  });
  master.on_factsheet([this](S id, const types::Factsheet&) { add({"factsheet", id, {}}); });
  master.on_visualization([this](S id, const types::Visualization&) { add({"visualization", id, {}}); });
  master.on_node_reached([this](S id, S node) { add({"node_reached", id, node}); });
  master.on_order_complete([this](S id, S order) { add({"order_complete", id, order}); });
  master.on_order_rejected([this](S id, S order, const std::vector<types::Error>& errors) {
    add({"order_rejected", id, order + ":" + error_types(errors)});
  });
  master.on_errors_appeared([this](S id, const std::vector<types::Error>& errors) {
    add({"errors_appeared", id, error_types(errors)});
  });
  master.on_errors_resolved([this](S id, const std::vector<types::Error>& errors) {
    add({"errors_resolved", id, error_types(errors)});
  });
  master.on_new_base_requested(vehicle("new_base_requested"));
  master.on_mode_changed([this](S id, types::OperatingMode from, types::OperatingMode to) {
    add({"mode_changed", id, mode_name(from) + "->" + mode_name(to)});
  });
  master.on_paused([this](S id, bool paused) { add({"paused", id, paused ? "true" : "false"}); });
  master.on_driving([this](S id, bool driving) { add({"driving", id, driving ? "true" : "false"}); });
  master.on_loads_changed([this](S id, const std::vector<types::Load>& loads) {
    add({"loads_changed", id, std::to_string(loads.size())});
  });
  master.on_connect(vehicle("connect"));
  master.on_offline(vehicle("offline"));
  master.on_connection_broken(vehicle("connection_broken"));
  master.on_state_timeout(vehicle("state_timeout"));
  master.on_state_resumed(vehicle("state_resumed"));
  // Broker events belong to no vehicle, so a query for a particular vehicle skips them.
  master.on_broker_disconnected([this] { add({"broker_disconnected", {}, {}}); });
  master.on_broker_reconnected([this] { add({"broker_reconnected", {}, {}}); });
}

void EventLog::add(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<Event> EventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> EventLog::names(const std::string& agv_id) const {
  std::vector<std::string> names;
  std::lock_guard lock(mutex_);
  for (const auto& e : events_) {
    if (agv_id.empty() || e.agv_id == agv_id) names.push_back(e.name);
  }
  return names;
}

std::size_t EventLog::count(const std::string& name, const std::string& agv_id) const {
  std::size_t n = 0;
  std::lock_guard lock(mutex_);
  for (const auto& e : events_) {
    if (e.name == name && (agv_id.empty() || e.agv_id == agv_id)) ++n;
  }
  return n;
}

// Takes the lock afresh for each poll, so handlers can add events in between. Events logged before
// the call count too: to wait for a second one, clear first or pass 2.
bool EventLog::wait_for(const std::string& name, const std::string& agv_id, std::size_t times) const {
  return kestrun::testing::eventually([&] { return count(name, agv_id) >= times; });
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace kestrun::master::test
