// The event thread: applies each vehicle message to the vehicle's book, fires the events it
// gives in their fixed order, and sends what may go out afterwards. It also watches for
// vehicles whose States stopped coming.

#include <exception>
#include <type_traits>
#include <variant>

#include "master_core.hpp"
#include "state_tracking.hpp"
#include "vehicle_rules.hpp"

namespace kestrun::master::detail {

namespace {

// Calls one handler. An exception leaving it is reported and drops only this event. (Not a
// catch-all: the interpreter's thread-exit unwinding at shutdown must pass through.)
template <class SlotT, class... Args>
void fire(const char* event, const SlotT& slot, const Args&... args) {
  if (!slot) return;
  try {
    (*slot)(args...);
  } catch (const std::exception& e) {
    report(std::string("the ") + event + " handler failed", e.what());
  }
}

bool has_queued(const VehicleBook& book) { return !book.orders.empty() || !book.instant_actions.empty(); }

}  // namespace

void MasterCore::run_event_thread(std::shared_ptr<MasterCore> core, std::shared_ptr<Inbox> inbox) {
  core->event_loop(*inbox);
}

void MasterCore::event_loop(Inbox& inbox) {
  std::vector<Inbound> batch;
  while (inbox.take(batch, next_scan)) {
    if (!batch.empty()) {
      const Handlers current = handlers.snapshot();
      for (auto& item : batch) {
        std::visit([&](auto& work) { process(work, current); }, item);
      }
      batch.clear();
    }
    if (Clock::now() >= next_scan) scan_timeouts();
  }
}

void MasterCore::watch(std::optional<Clock::time_point> deadline) {
  if (deadline && *deadline < next_scan) next_scan = *deadline;
}

void MasterCore::process(StateArrived& item, const Handlers& h) {
  VehicleBook& book = book_of(*item.agv);
  StateEvents events;
  bool send_queued;
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return;
    events = track_state(book, item.state, Clock::now());
    watch(state_deadline(book));
    send_queued = has_queued(book);
  }
  const std::string& id = item.agv->get_agv_id();
  fire("state", h.state, id, *item.state);
  if (events.resumed) fire("state_resumed", h.state_resumed, id);
  if (events.mode) fire("mode_changed", h.mode_changed, id, events.mode->first, events.mode->second);
  if (events.driving) fire("driving", h.driving, id, *events.driving);
  if (events.paused) fire("paused", h.paused, id, *events.paused);
  if (events.loads) fire("loads_changed", h.loads_changed, id, *events.loads);
  if (!events.appeared.empty()) fire("errors_appeared", h.errors_appeared, id, events.appeared);
  for (const auto& [order_id, errors] : events.rejected) fire("order_rejected", h.order_rejected, id, order_id, errors);
  if (!events.resolved.empty()) fire("errors_resolved", h.errors_resolved, id, events.resolved);
  if (events.new_base_requested) fire("new_base_requested", h.new_base_requested, id);
  if (events.node_reached) fire("node_reached", h.node_reached, id, *events.node_reached);
  if (events.order_complete) fire("order_complete", h.order_complete, id, *events.order_complete);
  if (send_queued) flush(item.agv);
}

void MasterCore::process(ConnectionArrived& item, const Handlers& h) {
  VehicleBook& book = book_of(*item.agv);
  std::optional<types::ConnectionState> became;
  bool send_queued = false;
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return;
    const auto now_state = item.connection.connection_state;
    if (!book.connection || book.connection->connection_state != now_state) became = now_state;
    book.connection = item.connection;
    if (became == types::ConnectionState::ONLINE) {
      book.online_at = Clock::now();
      send_queued = has_queued(book);
    }
    watch(state_deadline(book));
  }
  const std::string& id = item.agv->get_agv_id();
  fire("connection", h.connection, id, item.connection);
  if (became) {
    switch (*became) {
      case types::ConnectionState::ONLINE:
        fire("connect", h.connect, id);
        break;
      case types::ConnectionState::OFFLINE:
        fire("offline", h.offline, id);
        break;
      case types::ConnectionState::CONNECTIONBROKEN:
        fire("connection_broken", h.connection_broken, id);
        break;
    }
  }
  if (send_queued) flush(item.agv);
}

void MasterCore::process(FactsheetArrived& item, const Handlers& h) {
  VehicleBook& book = book_of(*item.agv);
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return;
    book.factsheet = item.factsheet;
    watch(state_deadline(book));
  }
  fire("factsheet", h.factsheet, item.agv->get_agv_id(), *item.factsheet);
}

void MasterCore::process(VisualizationArrived& item, const Handlers& h) {
  VehicleBook& book = book_of(*item.agv);
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return;
    book.visualization = item.visualization;
  }
  fire("visualization", h.visualization, item.agv->get_agv_id(), item.visualization);
}

void MasterCore::process(BrokerLost&, const Handlers& h) { fire("broker_disconnected", h.broker_disconnected); }

void MasterCore::process(BrokerRegained&, const Handlers& h) {
  fire("broker_reconnected", h.broker_reconnected);
  for (const auto& agv : all_vehicles()) flush(agv);
}

void MasterCore::scan_timeouts() {
  const auto now = Clock::now();
  next_scan = Clock::time_point::max();
  std::vector<std::shared_ptr<AGV>> timed_out;
  for (const auto& agv : all_vehicles()) {
    VehicleBook& book = book_of(*agv);
    std::lock_guard lock(book.mutex);
    const auto deadline = state_deadline(book);
    if (!deadline) continue;
    if (*deadline <= now) {
      book.timed_out = true;
      timed_out.push_back(agv);
    } else {
      watch(deadline);
    }
  }
  if (timed_out.empty()) return;
  const Handlers current = handlers.snapshot();
  for (const auto& agv : timed_out) fire("state_timeout", current.state_timeout, agv->get_agv_id());
}

}  // namespace kestrun::master::detail
