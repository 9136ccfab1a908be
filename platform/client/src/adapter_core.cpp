// The client adapter's worker: orders, instant actions, reports and the State it publishes.

#include "adapter_core.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "access.hpp"
#include "addressing.hpp"

namespace kestrun::client::adapter::detail {
namespace {

using namespace std::chrono_literals;

// A change leaves at once when no State left within kCoalesce; later changes within it leave
// together at its end. What the master sent (orders, instant actions) leaves at once when the
// last State that carried such a message left at least kPromptGap ago, else at the end of that
// gap. A master sending orders one at a time sees each in a State without delay; one flooding the
// vehicle with thousands of messages a second gets at most 1 s / kPromptGap such States a second
// instead of one per message, which would swamp the broker and the master with States (a broker
// drops what a subscriber cannot take in time, the State the master waits for among them). 5 ms
// keeps even a held-back State within the 5 ms the master may wait for a new order's State.
constexpr auto kCoalesce = 20ms;
constexpr auto kPromptGap = 5ms;
// A State that could not go out (the broker away) is tried again this long after; a reconnection
// brings it at once.
constexpr auto kRetry = 1s;
// A State that shows what the master sent is published right before the handlers run for it. The
// MQTT client writes it on a thread of its own, which a handler keeping this core busy (a Python
// callback) would hold back until it returns: the worker waits until it is written, this long at
// most (a connection that takes nothing in does not hold the vehicle up).
constexpr auto kPromptSentWait = 5ms;

// The number in `text`, when all of it is one finite number.
std::optional<double> parse_number(const std::string& text) {
  double value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

const std::string* parameter(const types::Action& action, const std::string& key) {
  if (!action.action_parameters) return nullptr;
  for (const auto& parameter : *action.action_parameters) {
    if (parameter.key == key) return &parameter.value;
  }
  return nullptr;
}

// The parameters of "initPosition", in the map's frame.
struct PositionParameters {
  double x{}, y{}, theta{};
  std::string map_id;
  std::optional<std::string> last_node_id;
};

std::optional<PositionParameters> initial_position(const types::Action& action) {
  PositionParameters position;
  for (auto [key, target] : {std::pair{"x", &position.x}, {"y", &position.y}, {"theta", &position.theta}}) {
    const std::string* text = parameter(action, key);
    if (!text) return std::nullopt;
    const auto value = parse_number(*text);
    if (!value) return std::nullopt;
    *target = *value;
  }
  const std::string* map_id = parameter(action, "mapId");
  if (!map_id) return std::nullopt;
  position.map_id = *map_id;
  if (const std::string* last_node = parameter(action, "lastNodeId")) position.last_node_id = *last_node;
  return position;
}

template <class F>
void replace_slot(std::mutex& mutex, std::shared_ptr<const F>& slot, F handler) {
  std::shared_ptr<const F> fresh;
  if (handler) fresh = std::make_shared<const F>(std::move(handler));
  {
    std::lock_guard lock(mutex);
    slot.swap(fresh);
  }
  // `fresh` now holds the replaced handler, destroyed here, outside the lock.
}

template <class F>
std::shared_ptr<const F> read_slot(std::mutex& mutex, const std::shared_ptr<const F>& slot) {
  std::lock_guard lock(mutex);
  return slot;
}

}  // namespace

AdapterCore::AdapterCore(std::shared_ptr<execution::ProtocolAdapter> protocol)
    : protocol_(std::move(protocol)),
      mailbox_(std::make_shared<Mailbox>()),
      state_manager_(StateManagerAccess::make(mailbox_)) {}

AdapterCore::~AdapterCore() {
  if (worker_.joinable()) worker_.detach();  // only reachable if release() never ran
}

void AdapterCore::set_navigate(Adapter::NavigateHandler handler) {
  replace_slot(slots_mutex_, navigate_, std::move(handler));
}

void AdapterCore::set_action(Adapter::ActionHandler handler) {
  replace_slot(slots_mutex_, action_, std::move(handler));
}

void AdapterCore::set_localize(Adapter::LocalizeHandler handler) {
  replace_slot(slots_mutex_, localize_, std::move(handler));
}

bool AdapterCore::has_localize() {
  std::lock_guard lock(slots_mutex_);
  return localize_ != nullptr;
}

// ---- lifecycle ----

void AdapterCore::start() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (worker_.joinable()) return;
  {
    std::lock_guard lock(mailbox_->mutex);
    if (mailbox_->worker_alive) return;  // a worker stopped from inside a handler is still ending
    mailbox_->clear_locked();
    mailbox_->stopping = false;
    mailbox_->worker_detached = false;
    mailbox_->worker_outside = false;
  }
  const std::weak_ptr<Mailbox> weak = mailbox_;
  protocol_->on_order([weak](types::Order order) {
    if (const auto mailbox = weak.lock()) mailbox->post(std::move(order));
  });
  protocol_->on_instant_actions([weak](types::InstantActions actions) {
    if (const auto mailbox = weak.lock()) mailbox->post(std::move(actions));
  });
  protocol_->on_decode_failure([weak](execution::DecodeFailure failure) {
    if (const auto mailbox = weak.lock()) mailbox->post(std::move(failure));
  });
  // States published while the broker was away are lost; the master learns where the vehicle
  // stands from the next one, without waiting for the interval.
  protocol_->on_reconnected([weak] {
    if (const auto mailbox = weak.lock()) mailbox->mark_state_changed();
  });
  try {
    protocol_->connect();
  } catch (const std::exception&) {
    protocol_->on_order(nullptr);
    protocol_->on_instant_actions(nullptr);
    protocol_->on_decode_failure(nullptr);
    throw;
  }
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->worker_alive = true;
  }
  dirty_ = true;
  last_publish_ = {};  // the first State leaves at once
  worker_ = std::thread([self = shared_from_this()] { self->run(); });
}

void AdapterCore::stop() {
  std::thread worker;
  {
    std::lock_guard lifecycle(lifecycle_mutex_);
    worker = std::move(worker_);
  }
  if (!worker.joinable()) return;
  const bool from_worker = worker.get_id() == std::this_thread::get_id();
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->stopping = true;
    mailbox_->worker_detached = from_worker;  // a thread cannot join itself: it disconnects as it ends
  }
  mailbox_->wake.notify_all();
  if (from_worker) {
    worker.detach();
    return;
  }
  worker.join();
  protocol_->on_order(nullptr);
  protocol_->on_instant_actions(nullptr);
  protocol_->on_decode_failure(nullptr);
  try {
    protocol_->disconnect();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrun client adapter %s: disconnect failed: %s\n",
                 protocol_->topic_base().c_str(), error.what());
  }
}

void AdapterCore::release() {
  std::shared_ptr<const Adapter::NavigateHandler> navigate;
  std::shared_ptr<const Adapter::ActionHandler> action;
  std::shared_ptr<const Adapter::LocalizeHandler> localize;
  {
    std::lock_guard lock(slots_mutex_);
    navigate.swap(navigate_);
    action.swap(action_);
    localize.swap(localize_);
  }
  std::thread worker;
  {
    std::lock_guard lifecycle(lifecycle_mutex_);
    worker = std::move(worker_);
  }
  if (!worker.joinable()) return;
  bool ended = false;
  {
    std::unique_lock lock(mailbox_->mutex);
    mailbox_->stopping = true;
    mailbox_->wake.notify_all();
    if (worker.get_id() != std::this_thread::get_id()) {
      // Wait only while the worker runs none of the program's code, which might need what the
      // caller holds.
      mailbox_->wake.wait(lock, [&] { return !mailbox_->worker_alive || mailbox_->worker_outside; });
      ended = !mailbox_->worker_alive;
    }
    mailbox_->worker_detached = !ended;
  }
  if (!ended) {
    worker.detach();
    return;
  }
  worker.join();
  try {
    protocol_->disconnect();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrun client adapter %s: disconnect failed: %s\n",
                 protocol_->topic_base().c_str(), error.what());
  }
}

void AdapterCore::set_outside(bool outside) {
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->worker_outside = outside;
  }
  if (outside) mailbox_->wake.notify_all();
}

// ---- the worker ----

void AdapterCore::run() {
  std::deque<Mailbox::Task> batch;
  for (;;) {
    bool stopping = false;
    Drops drops;
    wait_for_work(batch, drops, stopping);
    if (stopping) break;
    if (drops.any()) report_drops(drops);
    for (auto& task : batch) {
      try {
        process(task);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrun client adapter %s: %s\n", protocol_->topic_base().c_str(),
                     error.what());
      }
    }
    batch.clear();
    try {
      // What the master sent shows in a State at once (unless such a State left within
      // kPromptGap), before the program's handlers run for it; what they change follows within
      // the coalescing interval.
      if (publish_now_) publish_if_due();
      advance();
      publish_if_due();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kestrun client adapter %s: %s\n", protocol_->topic_base().c_str(), error.what());
    }
  }

  bool detached = false;
  try {
    cancel_everything("the client adapter stopped");
    {
      std::lock_guard lock(mailbox_->mutex);
      detached = mailbox_->worker_detached;
    }
    if (detached) {
      protocol_->on_order(nullptr);
      protocol_->on_instant_actions(nullptr);
      protocol_->on_decode_failure(nullptr);
      protocol_->disconnect();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrun client adapter %s: %s\n", protocol_->topic_base().c_str(), error.what());
  }
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->worker_alive = false;
    mailbox_->worker_outside = false;
  }
  mailbox_->wake.notify_all();
}

void AdapterCore::wait_for_work(std::deque<Mailbox::Task>& batch, Drops& drops, bool& stopping) {
  std::unique_lock lock(mailbox_->mutex);
  for (;;) {
    if (mailbox_->stopping) {
      stopping = true;
      return;
    }
    const bool changed = std::exchange(mailbox_->state_changed, false);
    dirty_ = dirty_ || changed;
    if (!mailbox_->tasks.empty() || mailbox_->drops.any() || changed) break;
    const auto due = next_publish_due();
    if (Clock::now() >= due) break;
    mailbox_->wake.wait_until(lock, due);
  }
  mailbox_->take_locked(batch, drops);
}

void AdapterCore::report_drops(const Drops& drops) {
  for (const Dropped& dropped : drops.named) {
    const std::string header_id = std::to_string(dropped.header_id);
    if (dropped.kind == Dropped::Kind::SUPERSEDED_ORDER) {
      const std::string update_id = std::to_string(dropped.order_update_id);
      progress_.add_error(make_error("orderError",
                                     "order " + dropped.order_id + " (update " + update_id +
                                         ") was dropped unread: a newer order came while the vehicle was busy",
                                     {{"headerId", header_id},
                                      {"orderId", dropped.order_id},
                                      {"orderUpdateId", update_id}}));
      continue;
    }
    const std::string reason = "refused: too many instant actions wait while the vehicle is busy";
    for (const types::Action& action : dropped.actions) {
      if (progress_.has_instant_action(action.action_id)) continue;  // its state stands as it is
      const std::uint64_t slot = progress_.add_action(action, types::ActionStatus::WAITING);
      progress_.set_action_status(slot, types::ActionStatus::FAILED, reason);
    }
    progress_.add_error(make_error("instantActionError", "instant actions (headerId " + header_id + ") " + reason,
                                   {{"headerId", header_id}}));
  }
  std::fprintf(stderr,
               "kestrun client adapter %s: the inbox was full while the vehicle was busy: %llu orders superseded "
               "by newer ones, %llu instant-actions messages refused, %llu unreadable messages dropped\n",
               protocol_->topic_base().c_str(), static_cast<unsigned long long>(drops.superseded_orders),
               static_cast<unsigned long long>(drops.refused_instant_actions),
               static_cast<unsigned long long>(drops.dropped_decode_failures));
  dirty_ = true;
  publish_now_ = true;  // the master waits for a State about what it sent
}

void AdapterCore::process(Mailbox::Task& task) {
  if (auto* order = std::get_if<types::Order>(&task)) {
    receive_order(std::move(*order));
  } else if (auto* actions = std::get_if<types::InstantActions>(&task)) {
    receive_instant_actions(std::move(*actions));
  } else if (auto* failure = std::get_if<execution::DecodeFailure>(&task)) {
    receive_decode_failure(*failure);
  } else {
    apply_report(std::get<Report>(task));
  }
}

std::optional<std::string> AdapterCore::addressing_fault(const types::Header& header) const {
  return detail::addressing_fault(header, protocol_->manufacturer(), protocol_->serial_number(),
                                  protocol_->version());
}

void AdapterCore::receive_order(types::Order order) {
  if (const auto fault = addressing_fault(order.header)) {
    progress_.add_error(make_error("validationError", "order " + order.order_id + " refused: " + *fault,
                                   {{"headerId", std::to_string(order.header.header_id)},
                                    {"orderId", order.order_id},
                                    {"orderUpdateId", std::to_string(order.order_update_id)}}));
    dirty_ = true;
    return;
  }
  Verdict verdict = progress_.judge(order, busy());
  switch (verdict.kind) {
    case Verdict::Kind::ACCEPT:
      progress_.accept(std::move(order));
      break;
    case Verdict::Kind::STITCH:
      progress_.stitch(std::move(order));
      break;
    case Verdict::Kind::IGNORE:
      return;
    case Verdict::Kind::REFUSE:
      progress_.add_error(std::move(*verdict.error));
      break;
  }
  dirty_ = true;
  publish_now_ = true;  // the master waits for this State
}

void AdapterCore::receive_instant_actions(types::InstantActions message) {
  if (const auto fault = addressing_fault(message.header)) {
    progress_.add_error(make_error("validationError",
                                   "instant actions (headerId " + std::to_string(message.header.header_id) +
                                       ") refused: " + *fault,
                                   {{"headerId", std::to_string(message.header.header_id)}}));
    dirty_ = true;
    return;
  }
  for (const auto& action : message.actions) {
    // A master that lost sight of an instant action sends it again; one this vehicle has already
    // taken is not run twice (its state goes out again instead).
    if (progress_.has_instant_action(action.action_id)) {
      publish_now_ = true;
      continue;
    }
    if (action.action_type == "cancelOrder") {
      cancel_order(action);
    } else if (action.action_type == "stateRequest") {
      progress_.add_action(action, types::ActionStatus::FINISHED);
      publish_now_ = true;
    } else {
      begin_instant(action);
    }
    dirty_ = true;
    publish_now_ = true;
  }
}

void AdapterCore::receive_decode_failure(const execution::DecodeFailure& failure) {
  std::vector<std::pair<std::string, std::string>> references{{"topic", failure.topic}};
  if (failure.header_id) references.emplace_back("headerId", std::to_string(*failure.header_id));
  if (failure.order_id) references.emplace_back("orderId", *failure.order_id);
  progress_.add_error(make_error("validationError",
                                 "a message on " + failure.topic + " could not be read: " + failure.reason,
                                 std::move(references)));
  dirty_ = true;
}

void AdapterCore::cancel_order(const types::Action& action) {
  const std::uint64_t slot = progress_.add_action(action, types::ActionStatus::RUNNING);
  if (!busy()) {
    progress_.set_action_status(slot, types::ActionStatus::FAILED, "no order to cancel");
    progress_.add_error(make_error("noOrderToCancel",
                                   "cancelOrder " + action.action_id + ": no order to cancel",
                                   {{"actionId", action.action_id}}));
    return;
  }
  if (running_) {
    if (const auto execution = running_->execution.lock()) ExecutionAccess::cancel(*execution);
    if (running_->step.kind == Step::Kind::ACTION) {
      progress_.set_action_status(running_->step.action_slot, types::ActionStatus::FAILED, "order cancelled");
    }
    running_.reset();
  }
  progress_.end_order("order cancelled");
  state_manager_->set_driving(false);
  progress_.set_action_status(slot, types::ActionStatus::FINISHED);
}

void AdapterCore::cancel_everything(const std::string& reason) {
  if (running_) {
    if (const auto execution = running_->execution.lock()) ExecutionAccess::cancel(*execution);
    if (running_->step.kind == Step::Kind::ACTION) {
      progress_.set_action_status(running_->step.action_slot, types::ActionStatus::FAILED, reason);
    }
    running_.reset();
    state_manager_->set_driving(false);
  }
  if (progress_.has_steps()) progress_.end_order(reason);
  for (auto& [key, instant] : instants_) {
    if (const auto execution = instant.execution.lock()) ExecutionAccess::cancel(*execution);
    progress_.set_action_status(instant.action_slot, types::ActionStatus::FAILED, reason);
  }
  instants_.clear();
}

void AdapterCore::apply_report(const Report& report) {
  if (running_ && running_->key == report.key) {
    Running running = std::move(*running_);
    running_.reset();
    finish_step(std::move(running), report);
  } else if (const auto it = instants_.find(report.key); it != instants_.end()) {
    RunningInstant instant = std::move(it->second);
    instants_.erase(it);
    finish_instant(std::move(instant), report);
  } else {
    return;  // cancelled meanwhile
  }
  dirty_ = true;
}

void AdapterCore::finish_step(Running running, const Report& report) {
  Step& step = running.step;
  if (step.kind == Step::Kind::ACTION) {
    if (report.success) {
      progress_.set_action_status(step.action_slot, types::ActionStatus::FINISHED);
    } else {
      progress_.set_action_status(step.action_slot, types::ActionStatus::FAILED, report.message);
    }
    return;
  }
  if (report.success) {
    progress_.node_reached(step.node, step.edge);
  } else {
    progress_.add_error(make_error("navigationError", report.message,
                                   {{"orderId", progress_.order_id()},
                                    {"orderUpdateId", std::to_string(progress_.order_update_id())},
                                    {"nodeId", step.node.node_id},
                                    {"sequenceId", std::to_string(step.node.sequence_id)}}));
    progress_.end_order("order aborted: " + report.message);
  }
  state_manager_->set_driving(false);
}

void AdapterCore::finish_instant(RunningInstant instant, const Report& report) {
  if (!report.success) {
    progress_.set_action_status(instant.action_slot, types::ActionStatus::FAILED, report.message);
    return;
  }
  progress_.set_action_status(instant.action_slot, types::ActionStatus::FINISHED);
  const std::string& type = instant.action.action_type;
  if (type == "initPosition" && instant.position) {
    const auto& p = *instant.position;
    state_manager_->initialize_position(p.x, p.y, p.theta, p.map_id);
    if (p.last_node_id) progress_.set_last_node(*p.last_node_id);
  } else if (type == "startPause") {
    state_manager_->set_paused(true);
  } else if (type == "stopPause") {
    state_manager_->set_paused(false);
  }
}

void AdapterCore::advance() {
  while (!running_ && progress_.has_steps()) {
    if (progress_.next_step().kind == Step::Kind::NAVIGATE && StateManagerAccess::paused(*state_manager_))
      return;
    begin(progress_.take_step());
  }
}

template <class Handler, class Fail, class... Args>
void AdapterCore::call_handler(const char* name, std::shared_ptr<const Handler> handler, Fail fail,
                               Args&&... args) {
  if (!handler) {
    fail(std::string("no ") + name + " callback");
    return;
  }
  set_outside(true);
  try {
    (*handler)(std::forward<Args>(args)...);
  } catch (const std::exception& error) {
    fail(error.what());
  }
  handler.reset();  // may be the last owner of the program's callable
  set_outside(false);
}

void AdapterCore::begin(Step step) {
  const std::uint64_t key = next_key_++;
  if (step.kind == Step::Kind::ACTION) {
    progress_.set_action_status(step.action_slot, types::ActionStatus::RUNNING);
    auto execution = make_action_execution(mailbox_, key);
    ActionRequest request(step.action);
    running_ = Running{key, std::move(step), execution};
    dirty_ = true;
    call_handler(
        "action", read_slot(slots_mutex_, action_),
        [&](const std::string& m) { execution->report_failure(m); }, std::move(request),
        std::shared_ptr<ActionExecution>(execution));
    return;
  }

  std::optional<types::NodePosition> position = step.node.node_position;
  if (position) {
    if (const auto transformation = StateManagerAccess::transformation(*state_manager_, position->map_id)) {
      const Pose2D pose =
          transformation->to_agv_pose({position->x, position->y, position->theta.value_or(0.0)});
      position->x = pose.x;
      position->y = pose.y;
      if (position->theta) position->theta = pose.theta;
    }
  }
  NodeRequest request(step.node, std::move(position));
  std::optional<EdgeRequest> edge;
  if (step.edge) edge.emplace(*step.edge);
  auto execution = make_order_execution(mailbox_, key);
  running_ = Running{key, std::move(step), execution};
  state_manager_->set_driving(true);
  call_handler(
      "navigate", read_slot(slots_mutex_, navigate_),
      [&](const std::string& m) { execution->report_failure(m); }, std::move(request), std::move(edge),
      std::shared_ptr<OrderExecution>(execution));
}

void AdapterCore::begin_instant(const types::Action& action) {
  const std::uint64_t key = next_key_++;
  RunningInstant instant;
  instant.action = action;
  instant.action_slot = progress_.add_action(action, types::ActionStatus::RUNNING);

  std::optional<LocalizationRequest> localization;
  if (action.action_type == "initPosition") {
    const auto position = initial_position(action);
    if (!position) {
      progress_.set_action_status(instant.action_slot, types::ActionStatus::FAILED,
                                  "initPosition needs the parameters x, y and theta as numbers, and mapId");
      return;
    }
    Pose2D pose{position->x, position->y, position->theta};
    if (const auto transformation = StateManagerAccess::transformation(*state_manager_, position->map_id)) {
      pose = transformation->to_agv_pose(pose);
    }
    localization.emplace(pose.x, pose.y, pose.theta, position->map_id);
    // On success the vehicle stands there; initialize_position takes the vehicle's frame.
    instant.position = InitialPosition{pose.x, pose.y, pose.theta, position->map_id, position->last_node_id};
  }

  auto execution = make_action_execution(mailbox_, key);
  instant.execution = execution;
  instants_.emplace(key, std::move(instant));
  const auto fail = [&](const std::string& m) { execution->report_failure(m); };
  // The slot is read only where it is called: a handler copy dropped elsewhere could be the last
  // owner of the program's callable, destroyed outside the region stop() can wait through.
  if (localization && has_localize()) {
    call_handler("localize", read_slot(slots_mutex_, localize_), fail, std::move(*localization),
                 std::shared_ptr<ActionExecution>(execution));
  } else {
    call_handler("action", read_slot(slots_mutex_, action_), fail, ActionRequest(action),
                 std::shared_ptr<ActionExecution>(execution));
  }
}

AdapterCore::Clock::time_point AdapterCore::next_publish_due() const {
  if (publish_now_)
    return std::min(last_prompt_publish_ + Clock::duration(kPromptGap),
                    last_publish_ + Clock::duration(kCoalesce));
  if (dirty_) return last_publish_ + Clock::duration(kCoalesce);
  if (publish_failed_) return last_publish_ + Clock::duration(kRetry);
  return last_publish_ + std::chrono::milliseconds(state_interval_ms_.load(std::memory_order_relaxed));
}

void AdapterCore::set_state_interval(std::chrono::milliseconds interval) {
  if (interval <= std::chrono::milliseconds::zero())
    throw std::invalid_argument("set_state_interval: the interval must be positive, not " +
                                std::to_string(interval.count()) + " ms");
  // Beyond a day is a day: the due time stays far from the clock's range.
  const auto bounded = std::min<std::chrono::milliseconds>(interval, std::chrono::hours(24));
  {
    // Under the mailbox's lock, so that a worker between reading the interval and waiting
    // cannot miss the wake-up.
    std::lock_guard lock(mailbox_->mutex);
    state_interval_ms_.store(bounded.count(), std::memory_order_relaxed);
  }
  mailbox_->wake.notify_all();
}

void AdapterCore::publish_if_due() {
  const auto now = Clock::now();
  if (now < next_publish_due()) return;
  {
    // Changes so far are in the snapshot below; only later ones call for another State.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->state_changed = false;
  }
  types::State state = StateManagerAccess::reported(*state_manager_);
  progress_.fill(state);
  types::Visualization visualization;
  visualization.agv_position = state.agv_position;
  visualization.velocity = state.velocity;
  dirty_ = false;
  const bool prompt = std::exchange(publish_now_, false);
  if (prompt) last_prompt_publish_ = now;
  last_publish_ = now;
  set_outside(true);
  try {
    if (prompt) {
      protocol_->publish_state_and_wait_sent(std::move(state), kPromptSentWait);
    } else {
      protocol_->publish_state(std::move(state));
    }
    publish_failed_ = false;
    progress_.state_reported();
    protocol_->publish_visualization(std::move(visualization));
  } catch (const std::exception&) {
    // The broker is away: tried again a little later, at once when the client is back (a change
    // meanwhile also tries). Not every 20 ms: a thousand vehicles of one process would spin.
    publish_failed_ = true;
  }
  set_outside(false);
}

}  // namespace kestrun::client::adapter::detail
