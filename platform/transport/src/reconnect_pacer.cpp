#include "reconnect_pacer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "paho_workarounds.hpp"

namespace kestrun::transport {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto first_delay_max = 500ms;  // after a loss: spreads a process's clients over it
constexpr auto retry_delay_min = 500ms;  // after a failed attempt
constexpr auto retry_delay_max = 1000ms;
constexpr auto poll_interval = 5ms;  // while attempts are under way: wakes Paho, looks at them

}  // namespace

struct ReconnectPacer::Membership {
  enum class Phase { idle, waiting, attempting, resubscribing };
  ReconnectPacer::Member* member;  // null once left
  Phase phase = Phase::idle;
  Clock::time_point due;     // of the next attempt, while waiting
  bool holds_slot = false;   // a paced attempt under way (up to its resubscription)
  bool busy = false;         // the pacer's thread is calling the member
  unsigned generation = 0;   // changes with every phase set from outside; a stale result is dropped

  explicit Membership(ReconnectPacer::Member& m) : member(&m) {}
};

class ReconnectPacer::State {
 public:
  explicit State(std::function<void()> while_attempting) : while_attempting_(std::move(while_attempting)) {
    thread_ = std::thread([this] { run(); });
  }

  ~State() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Ticket join(Member& member) {
    auto ticket = std::make_shared<Membership>(member);
    std::lock_guard lock(mutex_);
    members_.push_back(ticket);
    return ticket;
  }

  void leave(const Ticket& ticket) {
    std::unique_lock lock(mutex_);
    set_phase(*ticket, Membership::Phase::idle);
    ticket->member = nullptr;
    idle_.wait(lock, [&] { return !ticket->busy; });
    members_.erase(std::remove(members_.begin(), members_.end(), ticket), members_.end());
  }

  void reconnect(const Ticket& ticket) {
    {
      std::lock_guard lock(mutex_);
      if (ticket->member == nullptr) return;
      set_phase(*ticket, Membership::Phase::waiting);
      ticket->due = Clock::now() + random_delay(0ms, first_delay_max);
    }
    changed_.notify_all();
  }

  void cancel(const Ticket& ticket) {
    std::lock_guard lock(mutex_);
    set_phase(*ticket, Membership::Phase::idle);
  }

  void connected(const Ticket& ticket) {
    {
      std::lock_guard lock(mutex_);
      if (ticket->member == nullptr) return;
      const bool held = ticket->holds_slot;
      set_phase(*ticket, Membership::Phase::resubscribing);
      if (held) take_slot(*ticket);  // the paced attempt lasts up to its resubscription
    }
    changed_.notify_all();
  }

  int in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }

  int most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }

 private:
  enum class Work { resubscribe, begin, look };
  struct Job {
    Ticket ticket;
    Member* member;  // the ticket's, read under the lock; stays valid while the ticket is busy
    Work work;
    unsigned generation;
  };

  void set_phase(Membership& membership, Membership::Phase phase) {
    if (membership.holds_slot) {
      membership.holds_slot = false;
      --in_flight_;
    }
    membership.phase = phase;
    ++membership.generation;
  }

  void take_slot(Membership& membership) {
    membership.holds_slot = true;
    most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
  }

  Clock::duration random_delay(Clock::duration low, Clock::duration high) {
    std::uniform_int_distribution<long long> spread(low.count(), high.count());
    return Clock::duration(spread(random_));
  }

  // Under the lock: what the thread does next (marking each member busy), and until when it may
  // sleep when there is nothing.
  std::vector<Job> take_jobs(Clock::time_point& sleep_until) {
    const auto now = Clock::now();
    std::vector<Job> jobs;
    std::vector<Ticket> due;
    sleep_until = now + 1h;
    for (const Ticket& ticket : members_) {
      if (ticket->member == nullptr || ticket->busy) continue;
      switch (ticket->phase) {
        case Membership::Phase::resubscribing:
          jobs.push_back({ticket, ticket->member, Work::resubscribe, ticket->generation});
          break;
        case Membership::Phase::attempting:
          jobs.push_back({ticket, ticket->member, Work::look, ticket->generation});
          break;
        case Membership::Phase::waiting:
          if (ticket->due <= now)
            due.push_back(ticket);
          else
            sleep_until = std::min(sleep_until, ticket->due);
          break;
        case Membership::Phase::idle:
          break;
      }
    }
    // The longest waiting first, as many as there are free slots.
    std::sort(due.begin(), due.end(), [](const Ticket& a, const Ticket& b) { return a->due < b->due; });
    for (const Ticket& ticket : due) {
      if (in_flight_ >= max_attempts_in_flight) break;  // looked at again with those under way
      set_phase(*ticket, Membership::Phase::attempting);
      take_slot(*ticket);
      jobs.push_back({ticket, ticket->member, Work::begin, ticket->generation});
    }
    if (in_flight_ > 0) sleep_until = std::min(sleep_until, now + poll_interval);
    for (const Job& job : jobs) job.ticket->busy = true;
    return jobs;
  }

  // Outside the lock: true when the attempt failed. Nothing may leave the pacer's thread, which
  // every client of the process shares: a member that throws counts as a failed attempt (its next
  // one comes after the usual delay), with one line on stderr.
  static bool perform(const Job& job) {
    Member& member = *job.member;
    try {
      switch (job.work) {
        case Work::resubscribe:
          member.resubscribe();
          return false;
        case Work::begin:
          return !member.begin_attempt();
        case Work::look:
          return member.attempt_failed();
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kestrun transport: reconnecting a client failed: %s\n", error.what());
      return true;
    }
    return false;
  }

  void finish(const Job& job, bool failed) {
    Membership& membership = *job.ticket;
    membership.busy = false;
    if (membership.generation != job.generation || membership.member == nullptr) return;  // changed meanwhile
    if (job.work == Work::resubscribe) {
      set_phase(membership, Membership::Phase::idle);
    } else if (failed) {
      set_phase(membership, Membership::Phase::waiting);
      membership.due = Clock::now() + random_delay(retry_delay_min, retry_delay_max);
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      Clock::time_point sleep_until;
      std::vector<Job> jobs = take_jobs(sleep_until);
      const bool attempting = in_flight_ > 0;
      if (!jobs.empty()) {
        lock.unlock();
        std::vector<bool> failed;
        failed.reserve(jobs.size());
        for (const Job& job : jobs) failed.push_back(perform(job));
        lock.lock();
        for (std::size_t i = 0; i < jobs.size(); ++i) finish(jobs[i], failed[i]);
        idle_.notify_all();
      }
      if (attempting && while_attempting_) {
        lock.unlock();
        while_attempting_();
        lock.lock();
      }
      // Looks again at once after it began attempts or resubscribed, else sleeps until something
      // is due or changes.
      const bool began = std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.work != Work::look; });
      if (!began && !stopping_) changed_.wait_until(lock, sleep_until);
    }
  }

  const std::function<void()> while_attempting_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  std::vector<Ticket> members_;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  bool stopping_ = false;
  std::minstd_rand random_{std::random_device{}()};
  std::thread thread_;  // last: starts once the members above are made
};

ReconnectPacer& ReconnectPacer::instance() {
  // Never destroyed: Paho's threads may report to it until the process ends.
  static ReconnectPacer* const pacer = new ReconnectPacer(wake_paho_receiver);
  return *pacer;
}

ReconnectPacer::ReconnectPacer(std::function<void()> while_attempting)
    : state_(std::make_unique<State>(std::move(while_attempting))) {}

ReconnectPacer::~ReconnectPacer() = default;

ReconnectPacer::Ticket ReconnectPacer::join(Member& member) { return state_->join(member); }
void ReconnectPacer::leave(const Ticket& ticket) { state_->leave(ticket); }
void ReconnectPacer::reconnect(const Ticket& ticket) { state_->reconnect(ticket); }
void ReconnectPacer::cancel(const Ticket& ticket) { state_->cancel(ticket); }
void ReconnectPacer::connected(const Ticket& ticket) { state_->connected(ticket); }
int ReconnectPacer::attempts_in_flight() const { return state_->in_flight(); }
int ReconnectPacer::most_attempts_in_flight() const { return state_->most_in_flight(); }

}  // namespace kestrun::transport
