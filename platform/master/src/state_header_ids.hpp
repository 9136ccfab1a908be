#pragma once
// Which States of one vehicle the master applies, judged by their header ids alone. Header ids
// count up modulo 2^32. A State a little ahead of the one applied last is applied; a replayed or
// older one is dropped, so that an old copy fires no event again. One State far ahead is dropped
// too, rather than followed: whoever may publish on the topic could otherwise make every later
// real State look old. And no id locks a vehicle out: a few States in a row that rise among
// themselves are followed wherever they are (a vehicle whose software restarted behind a gateway
// that kept its MQTT session counts from 0 again without a new Connection).
//
// Not thread-safe: the vehicle book's lock guards it.

#include <cstdint>
#include <optional>

namespace kestrun::master::detail {

// `candidate` is newer than `last` when it is ahead of it by less than half the range, so that
// counting on past 4294967295 to 0 stays newer.
constexpr bool is_newer_header_id(std::uint32_t candidate, std::uint32_t last) {
  const std::uint32_t ahead = candidate - last;  // modulo 2^32
  return ahead != 0 && ahead < (std::uint32_t{1} << 31);
}

class StateHeaderIds {
 public:
  // How far ahead of the State applied last a State may be and still be applied on its own: far
  // more States than a vehicle sends while the master misses them, far fewer than the range.
  static constexpr std::uint32_t longest_step = std::uint32_t{1} << 16;
  // How many dropped States in a row, each ahead of the one before by at most longest_step, make
  // the last of them applied and the new count.
  static constexpr std::uint32_t rising_run_to_follow = 3;

  enum class Verdict {
    Apply,       // newer, by at most longest_step, than the State applied last (or the first)
    Follow,      // the last of a rising run: applied, and the count starts from it
    NotNewer,    // dropped: a replayed or older State
    TooFarAhead  // dropped: newer by more than longest_step
  };

  // The verdict on a State with header id `id`; an applied one becomes the State applied last.
  Verdict judge(std::uint32_t id) {
    if (!last_applied_ || is_step_ahead(id, *last_applied_)) return apply(id, Verdict::Apply);
    run_length_ = run_length_ > 0 && is_step_ahead(id, run_last_) ? run_length_ + 1 : 1;
    run_last_ = id;
    if (run_length_ >= rising_run_to_follow) return apply(id, Verdict::Follow);
    return is_newer_header_id(id, *last_applied_) ? Verdict::TooFarAhead : Verdict::NotNewer;
  }

  // The header id of the State applied last, if any.
  std::optional<std::uint32_t> last_applied() const { return last_applied_; }

  // The vehicle came ONLINE anew: whatever State comes next is applied.
  void forget() {
    last_applied_.reset();
    run_length_ = 0;
  }

 private:
  static constexpr bool is_step_ahead(std::uint32_t candidate, std::uint32_t last) {
    const std::uint32_t ahead = candidate - last;  // modulo 2^32
    return ahead != 0 && ahead <= longest_step;
  }

  Verdict apply(std::uint32_t id, Verdict verdict) {
    last_applied_ = id;
    run_length_ = 0;  // a run must be unbroken by applied States
    return verdict;
  }

  std::optional<std::uint32_t> last_applied_;
  std::uint32_t run_last_ = 0;    // the last dropped State's id, while run_length_ > 0
  std::uint32_t run_length_ = 0;  // dropped States in a row, each a step ahead of the one before
};

}  // namespace kestrun::master::detail
