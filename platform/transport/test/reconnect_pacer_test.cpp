#include "reconnect_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "kestrun/testing/broker.hpp"

namespace kestrun::transport {
namespace {

using kestrun::testing::eventually;

// A broker that refuses every attempt until it is "up", and members whose attempts end at once;
// each counts what the pacer asked of it.
struct FakeBroker {
  std::atomic<bool> up{false};
  std::atomic<int> under_way{0};  // attempts begun and not yet answered
  std::atomic<int> most_under_way{0};
};

class FakeMember final : public ReconnectPacer::Member {
 public:
  FakeMember(ReconnectPacer& pacer, FakeBroker& broker) : pacer_(pacer), broker_(broker), ticket_(pacer.join(*this)) {}
  ~FakeMember() { pacer_.leave(ticket_); }

  void lose() { pacer_.reconnect(ticket_); }
  void cancel() { pacer_.cancel(ticket_); }
  int attempts() const { return attempts_; }
  int resubscriptions() const { return resubscriptions_; }

 private:
  bool begin_attempt() override {
    ++attempts_;
    const int now = ++broker_.under_way;
    int most = broker_.most_under_way;
    while (now > most && !broker_.most_under_way.compare_exchange_weak(most, now)) {
    }
    answered_ = false;
    return true;
  }
  bool attempt_failed() override {
    if (answered_) return false;  // connected, its resubscription not yet run
    answered_ = true;
    --broker_.under_way;
    if (!broker_.up) return true;
    pacer_.connected(ticket_);  // as Paho's connected callback does
    return false;
  }
  void resubscribe() override { ++resubscriptions_; }

  ReconnectPacer& pacer_;
  FakeBroker& broker_;
  ReconnectPacer::Ticket ticket_;
  bool answered_ = false;  // the pacer's thread only
  std::atomic<int> attempts_{0};
  std::atomic<int> resubscriptions_{0};
};

TEST(ReconnectPacer, ManyLostAtOnceComeBackWithAFewAttemptsUnderWayAtATime) {
  FakeBroker broker;
  std::atomic<int> wakes{0};
  ReconnectPacer pacer([&] { ++wakes; });
  std::vector<std::unique_ptr<FakeMember>> members;
  for (int i = 0; i < 100; ++i) members.push_back(std::make_unique<FakeMember>(pacer, broker));
  for (auto& member : members) member->lose();
  // Refused while the broker is down: every member tries again.
  ASSERT_TRUE(eventually([&] {
    return std::all_of(members.begin(), members.end(), [](const auto& m) { return m->attempts() >= 2; });
  }));
  broker.up = true;
  ASSERT_TRUE(eventually([&] {
    return std::all_of(members.begin(), members.end(), [](const auto& m) { return m->resubscriptions() == 1; });
  }));
  EXPECT_TRUE(eventually([&] { return pacer.attempts_in_flight() == 0; }));
  EXPECT_LE(broker.most_under_way, ReconnectPacer::max_attempts_in_flight);
  EXPECT_LE(pacer.most_attempts_in_flight(), ReconnectPacer::max_attempts_in_flight);
  EXPECT_GT(wakes, 0);  // Paho is woken while attempts are under way
}

TEST(ReconnectPacer, ACancelledMemberIsNotTriedAgainAndOneThatLeftIsNeverCalled) {
  FakeBroker broker;
  ReconnectPacer pacer(nullptr);
  FakeMember cancelled(pacer, broker);
  auto leaving = std::make_unique<FakeMember>(pacer, broker);
  FakeMember watched(pacer, broker);
  cancelled.lose();
  leaving->lose();
  watched.lose();
  ASSERT_TRUE(eventually([&] { return cancelled.attempts() >= 1 && watched.attempts() >= 2; }));
  cancelled.cancel();
  leaving.reset();  // leaves; the pacer must not call it afterwards (ASan would see it)
  // Two more attempts of the watched member are two more rounds of the pacer (0.5 to 1 s apart):
  // the first lets one begun before the cancel end, the second gives the cancelled member time.
  auto two_more_rounds = [&] {
    const int watched_attempts = watched.attempts();
    return eventually([&] { return watched.attempts() >= watched_attempts + 2; });
  };
  ASSERT_TRUE(two_more_rounds());
  const int attempts = cancelled.attempts();
  ASSERT_TRUE(two_more_rounds());
  EXPECT_EQ(cancelled.attempts(), attempts);
}

}  // namespace
}  // namespace kestrun::transport
