#pragma once
// The working part of a client Adapter: its worker thread, which takes the order, hands out
// requests one at a time, applies their reports and publishes the State.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrun/client/adapter/adapter.hpp"
#include "mailbox.hpp"
#include "order_progress.hpp"

namespace kestrun::client::adapter::detail {

class AdapterCore : public std::enable_shared_from_this<AdapterCore> {
 public:
  explicit AdapterCore(std::shared_ptr<execution::ProtocolAdapter> protocol);
  ~AdapterCore();

  const std::shared_ptr<StateManager>& state_manager() const noexcept { return state_manager_; }

  void set_navigate(Adapter::NavigateHandler handler);
  void set_action(Adapter::ActionHandler handler);
  void set_localize(Adapter::LocalizeHandler handler);

  void set_state_interval(std::chrono::milliseconds interval);

  void start();
  void stop();
  // For the Adapter's destructor: drops the handlers on the calling thread, then stops, joining
  // the worker only when it is not inside a handler (which may wait for what the caller holds).
  void release();

 private:
  using Clock = std::chrono::steady_clock;

  // The request that runs now, of the order or an instant action.
  struct Running {
    std::uint64_t key{};
    Step step;
    std::weak_ptr<Execution> execution;
  };
  // Where a successful "initPosition" puts the vehicle (in the vehicle's frame), and its lastNodeId.
  struct InitialPosition {
    double x{}, y{}, theta{};
    std::string map_id;
    std::optional<std::string> last_node_id;
  };
  struct RunningInstant {
    std::uint64_t action_slot{};
    types::Action action;
    std::optional<InitialPosition> position;  // initPosition only
    std::weak_ptr<Execution> execution;
  };

  void run();
  void wait_for_work(std::deque<Mailbox::Task>& batch, Drops& drops, bool& stopping);
  // Names in the State what the mailbox dropped (errors, FAILED instant actions), with a line on stderr.
  void report_drops(const Drops& drops);
  void process(Mailbox::Task& task);
  void receive_order(types::Order order);
  void receive_instant_actions(types::InstantActions message);
  void receive_decode_failure(const execution::DecodeFailure& failure);
  // Why a message with `header` is not for this vehicle, or nothing.
  std::optional<std::string> addressing_fault(const types::Header& header) const;
  void apply_report(const Report& report);
  void finish_step(Running running, const Report& report);
  void finish_instant(RunningInstant instant, const Report& report);
  void cancel_order(const types::Action& action);
  void cancel_everything(const std::string& reason);
  void advance();
  void begin(Step step);
  void begin_instant(const types::Action& action);
  void publish_if_due();
  bool busy() const noexcept { return running_.has_value() || progress_.has_steps(); }

  // Calls `handler` with `args` while the worker counts as outside; `fail` gets the text of an
  // exception that leaves the handler, or "no <name> callback" without one.
  template <class Handler, class Fail, class... Args>
  void call_handler(const char* name, std::shared_ptr<const Handler> handler, Fail fail, Args&&... args);
  void set_outside(bool outside);
  bool has_localize();

  const std::shared_ptr<execution::ProtocolAdapter> protocol_;
  const std::shared_ptr<Mailbox> mailbox_;
  const std::shared_ptr<StateManager> state_manager_;

  std::mutex slots_mutex_;  // guards the three slots; nothing is called under it
  std::shared_ptr<const Adapter::NavigateHandler> navigate_;
  std::shared_ptr<const Adapter::ActionHandler> action_;
  std::shared_ptr<const Adapter::LocalizeHandler> localize_;

  std::atomic<std::int64_t> state_interval_ms_{Adapter::default_state_interval.count()};

  std::mutex lifecycle_mutex_;  // guards worker_; held only briefly
  std::thread worker_;

  // The worker's own; no lock.
  OrderProgress progress_;
  std::optional<Running> running_;
  std::map<std::uint64_t, RunningInstant> instants_;
  std::uint64_t next_key_ = 1;
  bool dirty_ = true;         // the State changed since it was last published
  bool publish_now_ = false;  // an order, instant action or "stateRequest" came: publish without waiting
  bool publish_failed_ = false;  // the last State could not go out
  Clock::time_point last_publish_{};
  Clock::time_point last_prompt_publish_{};  // the last State that carried what the master sent

  // When the next State is due: the time point publish_if_due and the waiting worker go by.
  Clock::time_point next_publish_due() const;
};

}  // namespace kestrun::client::adapter::detail
