// The master regains the broker after its vehicles did: it asks each vehicle that it saw ONLINE
// and whose State it missed for one, paced, instead of waiting for the vehicle's next periodic State.

#include "../src/state_refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrun/testing/forwarding_client.hpp"
#include "real_vehicle_fixture.hpp"

namespace kestrun::master::test {
namespace {

using detail::StateRefresh;
using kestrun::testing::eventually;
using namespace std::chrono_literals;

std::vector<std::shared_ptr<AGV>> vehicles_of(VDA5050Master& master, int count) {
  std::vector<std::shared_ptr<AGV>> vehicles;
  for (int i = 0; i < count; ++i) {
    const std::string serial = unique_name("paced");
    master.onboard_agv("acme", serial, 10, true);
    vehicles.push_back(master.get_agv("acme", serial));
  }
  return vehicles;
}

// Requests wait the grace, then go out at most `per_tick` a tick; a vehicle back ONLINE within the
// window waits its turn once, however often it says so; later returns and a lost broker end it.
TEST_F(MasterTest, StateRequestsArePacedAfterAGrace) {
  const auto fleet = vehicles_of(*master, 25);
  const auto t0 = detail::Clock::now();
  StateRefresh refresh;
  EXPECT_EQ(refresh.next_at(), std::nullopt);
  refresh.regained(t0, fleet);
  EXPECT_EQ(refresh.regained_at(), t0);
  EXPECT_EQ(refresh.next_at(), t0 + StateRefresh::grace);
  EXPECT_TRUE(refresh.take_due(t0 + StateRefresh::grace - 1ms).empty());

  const auto first = t0 + StateRefresh::grace;
  std::vector<std::shared_ptr<AGV>> asked = refresh.take_due(first);
  EXPECT_EQ(asked.size(), StateRefresh::per_tick);
  EXPECT_TRUE(refresh.take_due(first).empty());  // the same tick
  EXPECT_EQ(refresh.next_at(), first + StateRefresh::tick);
  for (auto at = first + StateRefresh::tick; refresh.next_at(); at += StateRefresh::tick) {
    const auto more = refresh.take_due(at);
    ASSERT_FALSE(more.empty());
    asked.insert(asked.end(), more.begin(), more.end());
  }
  EXPECT_EQ(asked, fleet);  // each once, in order

  // Back ONLINE twice within the window: queued once, after a grace of its own.
  const auto back = first + 1s;
  refresh.returned(fleet[3], back);
  refresh.returned(fleet[3], back + 10ms);
  EXPECT_TRUE(refresh.take_due(back + StateRefresh::grace - 1ms).empty());
  EXPECT_EQ(refresh.take_due(back + StateRefresh::grace), std::vector{fleet[3]});
  EXPECT_EQ(refresh.next_at(), std::nullopt);

  refresh.returned(fleet[4], t0 + StateRefresh::window + 1ms);  // too late: it publishes its State itself
  EXPECT_EQ(refresh.next_at(), std::nullopt);

  refresh.regained(t0 + 1min, fleet);
  refresh.lost();
  EXPECT_EQ(refresh.next_at(), std::nullopt);
  EXPECT_EQ(refresh.regained_at(), std::nullopt);
  refresh.returned(fleet[0], t0 + 1min);
  EXPECT_TRUE(refresh.take_due(t0 + 2min).empty());
}

// The master's client as if it reconnected after the vehicles: while held, it passes no message and
// keeps the news of a reconnection; released, it tells the master that it is connected and
// subscribes again, so that the broker sends the retained messages the master missed.
class LateClient : public kestrun::testing::ForwardingClient {
 public:
  explicit LateClient(std::shared_ptr<transport::MqttClientInterface> inner)
      : ForwardingClient(inner), inner_(std::move(inner)) {}

  void subscribe(const std::string& topic, MessageHandler handler, int qos) override {
    MessageHandler held = [gate = gate_, handler = std::move(handler)](const std::string& t, const std::string& p) {
      {
        std::lock_guard lock(gate->mutex);
        if (gate->held) {
          ++gate->dropped[t];
          return;
        }
      }
      handler(t, p);
    };
    {
      std::lock_guard lock(gate_->mutex);
      subscriptions_.emplace_back(topic, held, qos);
    }
    inner_->subscribe(topic, std::move(held), qos);
  }

  void set_connected_callback(ConnectionHandler handler) override {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->connected = handler;
    }
    inner_->set_connected_callback([gate = gate_](const std::string& cause) {
      ConnectionHandler call;
      {
        std::lock_guard lock(gate->mutex);
        if (gate->held) {
          gate->connected_while_held = true;
          return;
        }
        call = gate->connected;
      }
      if (call) call(cause);
    });
  }

  void hold() {
    std::lock_guard lock(gate_->mutex);
    gate_->held = true;
    gate_->dropped.clear();
  }

  // Whether the client connected again (and subscribed again) while held.
  bool reconnected_while_held() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->connected_while_held;
  }

  // Messages dropped on `topic` since hold().
  int dropped(const std::string& topic) const {
    std::lock_guard lock(gate_->mutex);
    const auto it = gate_->dropped.find(topic);
    return it == gate_->dropped.end() ? 0 : it->second;
  }

  void release() {
    ConnectionHandler call;
    std::vector<Subscription> again;
    {
      std::lock_guard lock(gate_->mutex);
      gate_->held = false;
      if (std::exchange(gate_->connected_while_held, false)) call = gate_->connected;
      again = subscriptions_;
    }
    if (call) call("connected");
    for (const auto& [topic, handler, qos] : again) inner_->subscribe(topic, handler, qos);
  }

 private:
  struct Gate {
    std::mutex mutex;
    bool held = false;
    bool connected_while_held = false;
    ConnectionHandler connected;
    std::map<std::string, int> dropped;
  };
  using Subscription = std::tuple<std::string, MessageHandler, int>;

  std::shared_ptr<transport::MqttClientInterface> inner_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::vector<Subscription> subscriptions_;
};

class LateMasterTest : public RealVehicleTest {
 protected:
  kestrun::testing::Broker& broker() override { return own_broker; }

  void SetUp() override {
    late = std::make_shared<LateClient>(
        transport::create_default_client_shared(own_broker.address(), unique_name("master")));
    client = late;
    master = VDA5050Master::make(client);
    log.attach(*master);
    master->connect();
  }

  kestrun::testing::Broker own_broker;
  std::shared_ptr<LateClient> late;
};

const types::ActionState* state_request_in(const types::State& state) {
  for (const auto& action : state.action_states) {
    if (action.action_type == "stateRequest") return &action;
  }
  return nullptr;
}

// The vehicle is back first and publishes its State while the master has no subscription yet; its
// next periodic State is an hour away. Once back, the master asks for it and gets it, and the
// request keeps nothing from going on: the vehicle is available and drives the next order.
TEST_F(LateMasterTest, MasterBackAfterTheVehicleAsksForItsState) {
  start_vehicle();
  vehicle->set_state_interval(std::chrono::hours(1));
  const std::string agv_id = "acme/" + serial;
  const std::string state_topic = "uagv/v2/acme/" + serial + "/state";
  const auto reconnects = master->get_broker_status().reconnect_count;

  late->hold();
  link->hold();
  own_broker.kill();
  ASSERT_TRUE(log.wait_for("broker_disconnected", ""));
  own_broker.restart();
  // The master's client is back and subscribed first, then the vehicle comes back and publishes
  // its State, which goes by while the master is away.
  ASSERT_TRUE(eventually([&] { return late->reconnected_while_held(); }));
  ASSERT_TRUE(eventually([&] { return link->ForwardingClient::connected(); }));
  link->release();
  ASSERT_TRUE(eventually([&] { return late->dropped(state_topic) > 0; }));
  const std::size_t states_before = log.count("state", agv_id);
  late->release();
  ASSERT_TRUE(eventually([&] { return master->get_broker_status().reconnect_count > reconnects; }));

  // A State that the master's request brought (a State of a last change of the battery may come
  // first).
  std::optional<types::State> answer;
  ASSERT_TRUE(eventually([&] {
    if (log.count("state", agv_id) == states_before) return false;
    answer = record->get_last_state();
    return answer && state_request_in(*answer) != nullptr;
  })) << "no State of the vehicle answered a stateRequest after the master came back";
  const types::ActionState* request = state_request_in(*answer);
  EXPECT_EQ(request->action_id.rfind("kestrun-", 0), 0u) << request->action_id;
  EXPECT_EQ(request->action_status, types::ActionStatus::FINISHED);

  EXPECT_EQ(record->get_operational_state(), AGVState::AVAILABLE);
  ASSERT_EQ(assign(make_order("after", 0, {"a", "b"})).decision, OrderAssignmentDecision::ASSIGNED);
  ASSERT_TRUE(log.wait_for("order_complete", agv_id));
  EXPECT_EQ(log.count("order_rejected"), 0u);
  EXPECT_TRUE(actions().empty());  // the request never reached the vehicle's program
}

}  // namespace
}  // namespace kestrun::master::test
