#pragma once
// Which vehicles the master asks for their State after it regained the broker, and when.
//
// A vehicle whose client came back before the master's published its State into a broker that
// had no subscription of the master yet; the master then sees its retained ONLINE but no State
// until the vehicle's next periodic one, and sends it nothing meanwhile. So, once the master is
// back, each vehicle that is ONLINE and has shown no State since gets a "stateRequest". The
// requests are paced (at most `per_tick` every `tick`) so that a large fleet does not answer all
// at once, and each waits `grace` first: a vehicle that comes back after the master publishes
// its State by itself, and is then not asked. A vehicle that says ONLINE anew within `window` of
// the regain is queued again (the request it got before may have gone to a broker it had not
// yet reached).
//
// Only the master's event thread uses this object; it holds no lock. Times come from the caller.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestrun/master/agv.hpp"
#include "vehicle_book.hpp"

namespace kestrun::master::detail {

// "kestrun-<8 random hex digits>-": the beginning of the action ids of one master's
// stateRequests, which go on with a count.
std::string make_state_request_prefix();

class StateRefresh {
 public:
  static constexpr Clock::duration grace = std::chrono::milliseconds(300);
  static constexpr Clock::duration tick = std::chrono::milliseconds(20);
  static constexpr std::size_t per_tick = 10;  // 500 requests a second at most
  static constexpr Clock::duration window = std::chrono::seconds(30);

  // The master regained the broker at `now`: every vehicle in `vehicles` is queued, due at
  // now + grace. Forgets what an earlier regain had queued.
  void regained(Clock::time_point now, const std::vector<std::shared_ptr<AGV>>& vehicles);
  // The broker is lost: nothing is asked until it is regained.
  void lost();
  // The vehicle said ONLINE anew at `now`: queued again (unless waiting already) while within
  // `window` of the regain.
  void returned(const std::shared_ptr<AGV>& agv, Clock::time_point now);

  // The vehicles whose turn has come at `now`: at most `per_tick`, and none before `tick` has
  // passed since the last ones were taken. Whether each is still to be asked is the caller's call.
  std::vector<std::shared_ptr<AGV>> take_due(Clock::time_point now);
  // When take_due may next give vehicles; nothing when none wait.
  std::optional<Clock::time_point> next_at() const;
  // When the broker was regained last; nothing while it is lost or was never lost.
  std::optional<Clock::time_point> regained_at() const { return regained_at_; }

 private:
  struct Waiting {
    std::shared_ptr<AGV> agv;
    Clock::time_point due;
  };
  void queue(const std::shared_ptr<AGV>& agv, Clock::time_point due);

  std::optional<Clock::time_point> regained_at_;
  std::deque<Waiting> waiting_;  // in order of `due`
  std::unordered_set<const AGV*> queued_;
  Clock::time_point next_take_{};
};

}  // namespace kestrun::master::detail
