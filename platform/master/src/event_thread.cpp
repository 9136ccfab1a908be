// The event thread: decodes the vehicle messages that the transport's thread posted as text,
// applies each to the vehicle's book, fires the events it gives in their fixed order, and sends
// what may go out afterwards. It also watches for vehicles whose States stopped coming.

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "decoding.hpp"
#include "delivery.hpp"
#include "master_core.hpp"
#include "sender_checks.hpp"
#include "state_tracking.hpp"
#include "vehicle_rules.hpp"

namespace kestrun::master::detail {

namespace {

// Calls one handler. An exception leaving it is reported and drops only this event. (Not a
// catch-all: the interpreter's thread-exit unwinding at shutdown must pass through.)
template <class SlotT, class... Args>
void fire(const char* event, const SlotT& slot, const Args&... args) {
  // HandlerSlots stores a null slot for an empty function, so null means nobody listens, and a
  // slot that is set always holds something callable.
  if (!slot) return;
  try {
    (*slot)(args...);
  } catch (const std::exception& e) {
    report(std::string("the ") + event + " handler failed", e.what());
  }
}

// One line on stderr, at most every few seconds, for the messages the inbox dropped because the
// handlers fell behind.
class DropReport {
 public:
  explicit DropReport(const char* what) : what_(what) {}

  // `at_end`: the last call, which reports whatever is left.
  void update(std::uint64_t dropped_total, bool at_end = false) {
    // Works on running totals: with 40 reported and 55 now, the line says 15 and 55 becomes the
    // new mark. Drops held back by the interval stay in the difference, so a later line still
    // counts them.
    if (dropped_total == reported_) return;
    const auto now = Clock::now();
    // The first drop is reported at once, because reported_at_ is still empty then.
    if (!at_end && reported_at_ && now - *reported_at_ < interval) return;
    report("the handlers fall behind the vehicles' messages",
           "dropped " + std::to_string(dropped_total - reported_) + " " + what_);
    reported_ = dropped_total;
    reported_at_ = now;
  }

 private:
  static constexpr std::chrono::seconds interval{5};
  // Only the pointer is kept, so the text must outlive this object; string literals do.
  const char* what_;
  std::uint64_t reported_ = 0;
  std::optional<Clock::time_point> reported_at_;
};

}  // namespace

// Both pointers are taken by value, so the core and the inbox stay alive until the loop returns,
// even when their other owners let go.
void MasterCore::run_event_thread(std::shared_ptr<MasterCore> core, std::shared_ptr<Inbox> inbox) {
  // Linux takes at most 15 characters for a thread name; this one has 14.
  pthread_setname_np(pthread_self(), "kestrun-master");
  core->event_loop(*inbox);
}

// Sleeps in take() until work arrives, next_scan passes or the inbox closes. take() returns false
// only once the inbox is closed and drained, so work posted before the close is still processed.
void MasterCore::event_loop(Inbox& inbox) {
  Inbox::Batch batch;
  Handlers current;  // the handlers as registered when the batch began
  // HandlerSlots counts its versions from 1, so starting at 0 makes the first refresh copy the
  // handlers.
  std::uint64_t current_version = 0;
  DropReport drops(
      "States, visualizations, factsheets or repeated connection states that a newer one of the same "
      "vehicle replaced while waiting");
  DropReport long_connections("Connection messages too long to keep while waiting");
  while (inbox.take(batch, next_scan)) {
    if (!batch.empty()) {
      // Done once per batch: a handler registered while a batch runs is called from the next batch
      // on.
      handlers.refresh(current, current_version);
      for (auto& item : batch) {
        std::visit([&](auto& work) { process(work, current); }, item);
      }
      // take() needs an empty list, and clearing it also releases the vehicles and records that
      // the items hold.
      batch.clear();
    }
    const Inbox::Counts counts = inbox.counts();
    drops.update(counts.dropped);
    long_connections.update(counts.dropped_connections);
    // Checked after every round, not just when take() ran out of time, so steady traffic cannot
    // put off the timeout checks.
    if (Clock::now() >= next_scan) scan_timeouts();
  }
  // Drops that the interval held back would go unreported once the loop has ended, so the last
  // calls ignore it.
  const Inbox::Counts counts = inbox.counts();
  drops.update(counts.dropped, true);
  long_connections.update(counts.dropped_connections, true);
}

// Moves next_scan only to an earlier time. A deadline that has since moved back costs one early
// scan, which collects the times anew. An empty deadline changes nothing.
void MasterCore::watch(std::optional<Clock::time_point> deadline) {
  if (deadline && *deadline < next_scan) next_scan = *deadline;
}

// A message that does not decode is reported and dropped.
void MasterCore::process(VehicleMessage& item, const Handlers& h) {
  using Topic = VehicleMessage::Topic;
  // The std::get calls are covered too: if the decoded record is not the one the topic calls for,
  // they throw std::bad_variant_access, which ends here like a decoding error.
  try {
    decode(item);
    switch (item.topic) {
      case Topic::State:
        take_state(item.agv, std::get<std::shared_ptr<const types::State>>(item.decoded), h);
        break;
      case Topic::Connection:
        take_connection(item.agv, std::get<types::Connection>(item.decoded), h);
        break;
      case Topic::Factsheet:
        take_factsheet(item.agv, std::get<std::shared_ptr<const types::Factsheet>>(item.decoded), h);
        break;
      case Topic::Visualization:
        take_visualization(item.agv, std::move(std::get<types::Visualization>(item.decoded)), h);
        break;
    }
  } catch (const std::exception& e) {
    report(std::string("dropped a ") + topic_name(item.topic) + " message of " + item.agv->get_agv_id(),
           e.what());
  }
}

// The book is changed under its mutex while the events are gathered in locals. Handlers and flush
// run after the unlock, so a slow handler does not hold up other users of the book.
void MasterCore::take_state(const std::shared_ptr<AGV>& agv, std::shared_ptr<const types::State> state,
                            const Handlers& h) {
  VehicleBook& book = book_of(*agv);
  const std::string& id = agv->get_agv_id();
  if (const auto foreign = foreign_header(*agv, state->header)) {
    report("dropped a state message of " + id, *foreign);
    return;
  }
  StateEvents events;
  bool send_queued = false;
  StateIdCheck checked;
  {
    std::lock_guard lock(book.mutex);
    // Read under the same lock as the updates below. A message that waited in the inbox for a
    // vehicle that is not onboarded leaves without a report.
    if (!book.onboarded) return;
    // The two answers are independent: a State can be applied and reported, applied silently, or
    // dropped with or without a report.
    checked = check_state_header_id(book, state->header);
    if (checked.apply) {
      // Must come before the next three lines, which work out deadlines and sendable messages from
      // the book with this State taken in.
      events = track_state(book, state, Clock::now());
      watch(state_deadline(book));
      watch(next_delivery_check(book));
      send_queued = has_outgoing(book);
    }
  }
  if (checked.report)
    report((checked.apply ? "took a state message of " : "dropped a state message of ") + id,
           *checked.report);
  if (!checked.apply) return;
  // Handlers get the whole State before the single changes found in it. New errors come before the
  // order rejections, and a reached node before the completed order.
  fire("state", h.state, id, *state);
  if (events.resumed) fire("state_resumed", h.state_resumed, id);
  if (events.mode) fire("mode_changed", h.mode_changed, id, events.mode->first, events.mode->second);
  if (events.driving) fire("driving", h.driving, id, *events.driving);
  if (events.paused) fire("paused", h.paused, id, *events.paused);
  if (events.loads) fire("loads_changed", h.loads_changed, id, *events.loads);
  if (!events.appeared.empty()) fire("errors_appeared", h.errors_appeared, id, events.appeared);
  // One call for each rejected order, with that order's errors.
  for (const auto& [order_id, errors] : events.rejected)
    fire("order_rejected", h.order_rejected, id, order_id, errors);
  if (!events.resolved.empty()) fire("errors_resolved", h.errors_resolved, id, events.resolved);
  if (events.new_base_requested) fire("new_base_requested", h.new_base_requested, id);
  if (events.node_reached) fire("node_reached", h.node_reached, id, *events.node_reached);
  if (events.order_complete) fire("order_complete", h.order_complete, id, *events.order_complete);
  // Comes last, so the handlers have heard of this State before waiting messages go out.
  if (send_queued) flush(agv);
}

void MasterCore::take_connection(const std::shared_ptr<AGV>& agv, const types::Connection& connection,
                                 const Handlers& h) {
  VehicleBook& book = book_of(*agv);
  const std::string& id = agv->get_agv_id();
  if (const auto foreign = foreign_header(*agv, connection.header)) {
    report("dropped a connection message of " + id, *foreign);
    return;
  }
  std::optional<types::ConnectionState> became;
  bool send_queued = false;
  bool returned = false;
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return;
    const auto now_state = connection.connection_state;
    // The first Connection counts as a change too. After ONLINE, ONLINE, the connection event has
    // fired twice but connect once.
    if (!book.connection || book.connection->connection_state != now_state) became = now_state;
    // Asked while the book still holds the previous Connection; after the assignment below there
    // would be nothing to compare with.
    returned = is_return(book, connection);
    if (returned) note_return(book);
    book.connection = connection;
    // An empty `became` equals no state, so a repeated ONLINE leaves online_at at the moment the
    // vehicle came online.
    if (became == types::ConnectionState::ONLINE) book.online_at = Clock::now();
    if (returned) send_queued = has_outgoing(book);
    watch(state_deadline(book));
  }
  if (returned) {
    // Done after the book's lock is released; next_at() is read afterwards so that it takes this
    // return into account.
    state_refresh.returned(agv, Clock::now());
    watch(state_refresh.next_at());
  }
  fire("connection", h.connection, id, connection);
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
  if (send_queued) flush(agv);
}

void MasterCore::take_factsheet(const std::shared_ptr<AGV>& agv,
                                std::shared_ptr<const types::Factsheet> sheet, const Handlers& h) {
  VehicleBook& book = book_of(*agv);
  if (const auto foreign = foreign_header(*agv, sheet->header)) {
    report("dropped a factsheet message of " + agv->get_agv_id(), *foreign);
    return;
  }
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return;
    // The book and the handler share one immutable record, so the handler can read it after the
    // unlock even if a newer factsheet replaces it in the book.
    book.factsheet = sheet;
    watch(state_deadline(book));
  }
  fire("factsheet", h.factsheet, agv->get_agv_id(), *sheet);
}

void MasterCore::take_visualization(const std::shared_ptr<AGV>& agv, types::Visualization visualization,
                                    const Handlers& h) {
  VehicleBook& book = book_of(*agv);
  if (const auto foreign = foreign_header(*agv, visualization.header)) {
    report("dropped a visualization message of " + agv->get_agv_id(), *foreign);
    return;
  }
  {
    std::lock_guard lock(book.mutex);
    if (!book.onboarded) return;
    // The book gets its own copy; the handler reads the local one, which needs no lock.
    book.visualization = visualization;
  }
  fire("visualization", h.visualization, agv->get_agv_id(), visualization);
}

void MasterCore::process(BrokerLost&, const Handlers& h) {
  state_refresh.lost();
  fire("broker_disconnected", h.broker_disconnected);
}

// One list of vehicles serves both the state refresh and the flushes. The handler is told of the
// reconnect before the waiting messages are flushed.
void MasterCore::process(BrokerRegained&, const Handlers& h) {
  const auto vehicles = all_vehicles();
  state_refresh.regained(Clock::now(), vehicles);
  watch(state_refresh.next_at());
  fire("broker_reconnected", h.broker_reconnected);
  for (const auto& agv : vehicles) flush(agv);
}

void MasterCore::scan_timeouts() {
  const auto now = Clock::now();
  // Reset before anything below calls watch(); resetting later would erase the times just
  // collected. If no time is collected it stays at max, and take() then waits without a limit.
  next_scan = Clock::time_point::max();
  request_missing_states(now);
  std::vector<std::shared_ptr<AGV>> timed_out;
  std::vector<std::shared_ptr<AGV>> resend;
  for (const auto& agv : all_vehicles()) {
    VehicleBook& book = book_of(*agv);
    // Each book is locked for its own turn only. Vehicles that need a flush or an event are noted
    // and served after the loop, with no book locked.
    std::lock_guard lock(book.mutex);
    if (follow_deliveries_in_time(book, now)) resend.push_back(agv);
    watch(next_delivery_check(book));
    const auto deadline = state_deadline(book);
    if (!deadline) continue;
    // A deadline equal to `now` has passed. It is not watched, since a time in the past would make
    // the loop scan again at once.
    if (*deadline <= now) {
      book.timed_out = true;
      timed_out.push_back(agv);
    } else {
      watch(deadline);
    }
  }
  for (const auto& agv : resend) flush(agv);
  if (timed_out.empty()) return;
  // Takes its own snapshot, because the event loop refreshes its copy only for a batch that holds
  // work, and a scan may come without one.
  const Handlers current = handlers.snapshot();
  for (const auto& agv : timed_out) fire("state_timeout", current.state_timeout, agv->get_agv_id());
}

}  // namespace kestrun::master::detail
