#pragma once
// The vehicle side of VDA 5050: receives orders and instant actions through a ProtocolAdapter,
// asks the vehicle's program to drive and act through three handlers, and publishes the State.
//
// Addressing: an order or instant-actions message whose header names another manufacturer or
// serial number, or a version of another major than the protocol adapter's, is refused whole
// with a "validationError" that says which; the current order goes on.
//
// Orders: a new order is accepted only when nothing released of the previous one remains; an
// update with a higher orderUpdateId whose first node is the last released node is stitched on;
// an equal update id is ignored; anything else is refused with an error in the State
// ("orderError", "orderUpdateError", "validationError"). For each released node i in turn: the
// actions of edge i-1, on_navigate(node i, edge i-1), the actions of node i. One request runs at
// a time; navigation waits while the State is paused.
//
// Instant actions: "cancelOrder" cancels and clears the order ("noOrderToCancel" without one);
// "stateRequest" publishes the State; "initPosition" goes to on_localize when one is set;
// "startPause" and "stopPause" set and clear paused once reported; every other type goes to
// on_action.
//
// The State stays small whatever a client sends: the adapter's own errors collapse by kind (type
// and references but "headerId", the newest kept) and are at most 16, their texts valid UTF-8 of
// bounded length; an answered "stateRequest" leaves once a State has reported it, and of the
// ended instant actions the newest 16 stay.
//
// Publishing: the State goes out when it changed (changes within 20 ms coalesced), after the
// client reconnected, and at least once per state interval (10 s unless set_state_interval says
// otherwise: three chances within the 30 s after which a master counts a vehicle without a
// factsheet as silent), each time with a visualization.
//
// Threading: start() starts one worker thread, which runs every handler, one at a time, until
// stop(). Messages from the broker are only decoded and queued to it. An exception leaving a
// handler fails that request with the exception's text. Registrations, state_manager() and the
// state manager's setters never wait for the worker. stop() joins the worker: call it without
// holding anything a handler may need (such as the Python interpreter lock), and not from a
// handler. stop() may be called twice, before start(), and runs from the destructor. Handlers
// are kept as shared, immutable slots; a replaced handler is destroyed outside the adapter's
// locks.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "kestrun/client/adapter/execution.hpp"
#include "kestrun/client/adapter/export.hpp"
#include "kestrun/client/adapter/pose.hpp"
#include "kestrun/client/adapter/requests.hpp"
#include "kestrun/client/adapter/state_manager.hpp"
#include "kestrun/execution/protocol_adapter.hpp"

namespace kestrun::client::adapter {

namespace detail {
class AdapterCore;
}

class KESTRUN_CLIENT_API Adapter : public std::enable_shared_from_this<Adapter> {
 public:
  using NavigateHandler =
      std::function<void(NodeRequest, std::optional<EdgeRequest>, std::shared_ptr<OrderExecution>)>;
  using ActionHandler = std::function<void(ActionRequest, std::shared_ptr<ActionExecution>)>;
  using LocalizeHandler = std::function<void(LocalizationRequest, std::shared_ptr<ActionExecution>)>;

  // Throws std::invalid_argument for a null protocol adapter. The adapter keeps it.
  static std::shared_ptr<Adapter> make(std::shared_ptr<execution::ProtocolAdapter> protocol);

  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;
  ~Adapter();

  // Always the same object.
  std::shared_ptr<StateManager> state_manager() const;

  // A request without a handler fails with "no <navigate|action|localize> callback" (except
  // "initPosition" without on_localize, which then goes to on_action).
  void on_navigate(NavigateHandler handler);
  void on_action(ActionHandler handler);
  void on_localize(LocalizeHandler handler);

  // The longest the vehicle stays silent when nothing changes (at most a day: a longer interval
  // counts as a day). Takes effect at once; a vehicle that publishes a factsheet should set its
  // "defaultStateInterval" here. Throws std::invalid_argument unless positive.
  static constexpr std::chrono::milliseconds default_state_interval{10'000};
  void set_state_interval(std::chrono::milliseconds interval);

  // Connects (publishing ONLINE) and starts the worker; does nothing while started. Throws what
  // the connection throws, leaving the adapter stopped.
  void start();
  // Publishes OFFLINE, disconnects and joins the worker. Requests still running are cancelled.
  void stop();

 private:
  explicit Adapter(std::shared_ptr<detail::AdapterCore> core);

  std::shared_ptr<detail::AdapterCore> core_;
};

}  // namespace kestrun::client::adapter
