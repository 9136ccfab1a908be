/*
 * Keeps a first-in, first-out queue of vehicles and a set of their raw pointers that bars
 * duplicates; the two must change together. regained and returned fill it, take_due drains it in
 * batches.
 */
#include "state_refresh.hpp"

#include <algorithm>

namespace kestrun::master::detail {

void StateRefresh::regained(Clock::time_point now, const std::vector<std::shared_ptr<AGV>>& vehicles) {
  lost();
  regained_at_ = now;
  for (const auto& agv : vehicles) queue(agv, now + grace);
}

void StateRefresh::lost() {
  // next_take_ is kept, so the pacing holds across a quick loss and regain.
  regained_at_.reset();
  waiting_.clear();
  queued_.clear();
}

void StateRefresh::returned(const std::shared_ptr<AGV>& agv, Clock::time_point now) {
  if (!regained_at_ || now - *regained_at_ > window) return;
  queue(agv, now + grace);
}

void StateRefresh::queue(const std::shared_ptr<AGV>& agv, Clock::time_point due) {
  if (!queued_.insert(agv.get()).second) return;
  // Dues only grow, since `now` does: the queue stays in order.
  waiting_.push_back(Waiting{agv, std::max(due, waiting_.empty() ? due : waiting_.back().due)});
}

std::vector<std::shared_ptr<AGV>> StateRefresh::take_due(Clock::time_point now) {
  std::vector<std::shared_ptr<AGV>> due;
  if (now < next_take_) return due;
  while (!waiting_.empty() && due.size() < per_tick && waiting_.front().due <= now) {
    // Must precede the move below, which empties the pointer this key comes from.
    queued_.erase(waiting_.front().agv.get());
    due.push_back(std::move(waiting_.front().agv));
    waiting_.pop_front();
  }
  // 25 vehicles due at 300 ms leave as 10 at 300, 10 at 320 and 5 at 340.
  if (!due.empty()) next_take_ = now + tick;
  return due;
}

std::optional<Clock::time_point> StateRefresh::next_at() const {
  if (waiting_.empty()) return std::nullopt;
  return std::max(waiting_.front().due, next_take_);
}

}  // namespace kestrun::master::detail
