// Fleets and robots against a private broker, with a bare MQTT client playing the master
// control: what add_robot wires together, and the lifetimes of fleets and robots.

#include <gtest/gtest.h>

#include <atomic>
#include <kestrun/client/adapter/adapter.hpp>
#include <kestrun/rmf_migration/adapter.hpp>
#include <kestrun/testing/broker.hpp>
#include <kestrun/transport/mqtt_client.hpp>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrun::rmf_migration {
namespace {

// A robot of manufacturer "acme" with the default interface name and version.
inline RobotConfiguration identity(std::string serial_number) {
  RobotConfiguration configuration;
  configuration.manufacturer = "acme";
  configuration.serial_number = std::move(serial_number);
  return configuration;
}

using kestrun::testing::eventually;
using kestrun::testing::shared_broker;
using nlohmann::json;

// Records every message below one vehicle's topics and sends it instant actions.
class Master {
 public:
  Master(const std::string& serial, const std::string& interface_base = "uagv/v2/acme")
      : base_(interface_base + "/" + serial),
        serial_(serial),
        inbox_(std::make_shared<Inbox>()),
        client_(
            kestrun::transport::create_default_client_unique(shared_broker().address(), "master-" + serial)) {
    client_->connect();
    // The handler owns what it writes to: a client's dispatcher may still deliver as it goes.
    client_->subscribe(
        base_ + "/#",
        [inbox = inbox_, prefix = base_.size() + 1](const std::string& topic, const std::string& payload) {
          std::lock_guard lock(inbox->mutex);
          inbox->messages.emplace_back(topic.substr(prefix), json::parse(payload));
        },
        1);
  }
  ~Master() { client_->disconnect(); }

  // The payloads that arrived on `topic` ("connection", "state", ...), in order.
  std::vector<json> on(const std::string& topic) const {
    std::lock_guard lock(inbox_->mutex);
    std::vector<json> found;
    for (const auto& [name, payload] : inbox_->messages)
      if (name == topic) found.push_back(payload);
    return found;
  }

  bool connection_is(const std::string& state) const {
    const auto messages = on("connection");
    return !messages.empty() && messages.back()["connectionState"] == state;
  }

  // `parameters`: {key, value} objects, or null for none.
  void instant_action(const std::string& type, const std::string& id, json parameters = nullptr) {
    json action = {{"actionType", type}, {"actionId", id}, {"blockingType", "NONE"}};
    if (!parameters.is_null()) action["actionParameters"] = std::move(parameters);
    json message = {{"headerId", header_id_++},
                    {"timestamp", "2024-01-01T00:00:00.000Z"},
                    {"version", "2.0.0"},
                    {"manufacturer", "acme"},
                    {"serialNumber", serial_},
                    {"actions", json::array({action})}};
    client_->publish(base_ + "/instantActions", message.dump(), 1, false);
  }

  // The status of action `id` in the latest State, or "" when it is not there.
  std::string action_status(const std::string& id) const {
    const auto states = on("state");
    if (states.empty()) return "";
    for (const auto& action : states.back()["actionStates"])
      if (action["actionId"] == id) return action["actionStatus"];
    return "";
  }

 private:
  std::string base_;
  std::string serial_;
  struct Inbox {
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> messages;
  };
  std::shared_ptr<Inbox> inbox_;
  std::unique_ptr<kestrun::transport::MqttClientInterface> client_;
  std::uint32_t header_id_ = 0;
};

// Callbacks that count the actions they run and finish each.
struct Counting {
  std::atomic<int> actions{0};
  std::mutex mutex;
  std::vector<std::uint64_t> ids;

  RobotCallbacks callbacks() {
    return RobotCallbacks([](Destination, CommandExecution) {}, [](ActivityIdentifierPtr) {},
                          [this](std::string, json, CommandExecution execution) {
                            {
                              std::lock_guard lock(mutex);
                              ids.push_back(execution.identifier()->id);
                            }
                            execution.finished();
                            ++actions;
                          });
  }
};

FleetConfiguration fleet_configuration(const std::string& prefix) {
  return FleetConfiguration("fleet", shared_broker().address(), prefix);
}

TEST(Fleet, ClientIdIsPrefixUnderscoreName) {
  auto adapter = Adapter::make();
  auto fleet = adapter->add_vda5050_fleet(fleet_configuration("cid fleet"));
  Counting counting;
  fleet->add_robot("robot /1", RobotState("m", {0, 0, 0}, 1), identity("cid-1"), counting.callbacks());
  Master master("cid-1");
  adapter->start();
  ASSERT_TRUE(eventually([&] { return master.connection_is("ONLINE"); }));
  // The broker lets one client hold an id: a second client taking the robot's id throws the robot
  // out, and the robot's will tells of the broken connection.
  {
    auto intruder =
        kestrun::transport::create_default_client_unique(shared_broker().address(), "cid fleet_robot /1");
    intruder->connect();
    EXPECT_TRUE(eventually([&] { return master.connection_is("CONNECTIONBROKEN"); }));
    intruder->disconnect();
  }
  adapter->stop();
}

TEST(Fleet, RobotKeptByItsHandleOutlivesTheFleetAndKeepsCounting) {
  Counting counting;
  Master master("outlive-1");
  std::shared_ptr<RobotUpdateHandle> robot;
  {
    auto adapter = Adapter::make();
    auto fleet = adapter->add_vda5050_fleet(fleet_configuration("outlive"));
    robot = fleet->add_robot("r", RobotState("m", {0, 0, 0}, 1), identity("outlive-1"), counting.callbacks());
    adapter->start();
    master.instant_action("pick", "before");
    ASSERT_TRUE(eventually([&] { return master.action_status("before") == "FINISHED"; }));
  }
  // The migration adapter and the fleet are gone; the robot's handlers still run.
  master.instant_action("pick", "after");
  ASSERT_TRUE(eventually([&] { return master.action_status("after") == "FINISHED"; }));
  {
    std::lock_guard lock(counting.mutex);
    EXPECT_EQ(counting.ids, (std::vector<std::uint64_t>{0, 1}));
  }
  robot->adapter()->stop();
}

TEST(Fleet, ReplacedRobotIsStoppedAndOnlyTheNewOneStarts) {
  auto adapter = Adapter::make();
  auto fleet = adapter->add_vda5050_fleet(fleet_configuration("replace"));
  Counting first, second;
  Master old_master("replace-old"), new_master("replace-new");
  // Kept, so that only stopping can end the replaced robot's connection.
  auto kept =
      fleet->add_robot("r", RobotState("m", {0, 0, 0}, 1), identity("replace-old"), first.callbacks());
  adapter->start();
  ASSERT_TRUE(eventually([&] { return old_master.connection_is("ONLINE"); }));

  fleet->add_robot("r", RobotState("m", {0, 0, 0}, 1), identity("replace-new"), second.callbacks());
  EXPECT_EQ(fleet->robot_count(), 1u);
  // Stopped as it was replaced: it said goodbye instead of being thrown out by its successor.
  EXPECT_TRUE(eventually([&] { return old_master.connection_is("OFFLINE"); }));
  EXPECT_TRUE(new_master.on("connection").empty()) << "adding a robot starts nothing";

  adapter->start();
  ASSERT_TRUE(eventually([&] { return new_master.connection_is("ONLINE"); }));
  new_master.instant_action("pick", "p");
  ASSERT_TRUE(eventually([&] { return new_master.action_status("p") == "FINISHED"; }));
  EXPECT_EQ(second.actions, 1);
  EXPECT_EQ(first.actions, 0);
  for (const auto& message : old_master.on("connection"))
    EXPECT_NE(message["connectionState"], "CONNECTIONBROKEN");
  adapter->stop();
}

TEST(Fleet, ChargeIsReportedInPercent) {
  auto adapter = Adapter::make();
  auto fleet = adapter->add_vda5050_fleet(fleet_configuration("charge"));
  Counting counting;
  auto robot =
      fleet->add_robot("r", RobotState("m", {0, 0, 0}, 0.25), identity("charge-1"), counting.callbacks());
  Master master("charge-1");
  const auto charge_is = [&](double percent) {
    return eventually([&] {
      const auto states = master.on("state");
      return !states.empty() && states.back()["batteryState"]["batteryCharge"] == percent;
    });
  };
  adapter->start();
  EXPECT_TRUE(charge_is(25.0)) << "as seeded";
  robot->update(RobotState("m", {0, 0, 0}, 1.0), nullptr);
  EXPECT_TRUE(charge_is(100.0)) << "as updated";
  adapter->stop();
}

// Without a localize callback, initPosition is an action like any other.
TEST(Fleet, InitPositionGoesToTheActionExecutorWithoutALocalizeCallback) {
  auto adapter = Adapter::make();
  auto fleet = adapter->add_vda5050_fleet(fleet_configuration("nolocalize"));
  Counting counting;
  fleet->add_robot("r", RobotState("m", {0, 0, 0}, 1), identity("nolocalize-1"), counting.callbacks());
  Master master("nolocalize-1");
  adapter->start();
  ASSERT_TRUE(eventually([&] { return master.connection_is("ONLINE"); }));
  master.instant_action("initPosition", "init",
                        json::array({{{"key", "x"}, {"value", "1"}},
                                     {{"key", "y"}, {"value", "2"}},
                                     {{"key", "theta"}, {"value", "0"}},
                                     {{"key", "mapId"}, {"value", "m"}}}));
  EXPECT_TRUE(eventually([&] { return master.action_status("init") == "FINISHED"; }))
      << master.action_status("init");
  EXPECT_EQ(counting.actions, 1);
  adapter->stop();
}

TEST(Fleet, StartStartsEveryRobotThenReportsTheOneThatCannotConnect) {
  std::string stopped_address;
  {
    kestrun::testing::Broker stopped;
    stopped_address = stopped.address();
  }
  auto adapter = Adapter::make();
  // The unreachable fleet comes first: its failure must not keep the others from starting.
  auto unreachable = adapter->add_vda5050_fleet(FleetConfiguration("fleet", stopped_address, "gone"));
  Counting counting;
  unreachable->add_robot("r", RobotState("m", {0, 0, 0}, 1), identity("start-all-gone"), counting.callbacks());
  auto fleet = adapter->add_vda5050_fleet(fleet_configuration("start-all"));
  std::vector<std::unique_ptr<Master>> masters;
  for (int i = 0; i < 40; ++i) {
    const std::string serial = "start-all-" + std::to_string(i);
    fleet->add_robot("r" + std::to_string(i), RobotState("m", {0, 0, 0}, 1), identity(serial),
                     counting.callbacks());
    masters.push_back(std::make_unique<Master>(serial));
  }
  try {
    adapter->start();
    ADD_FAILURE() << "started a robot whose broker is gone";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot connect"), std::string::npos) << error.what();
  }
  for (const auto& master : masters) EXPECT_TRUE(eventually([&] { return master->connection_is("ONLINE"); }));
  adapter->stop();
  for (const auto& master : masters) EXPECT_TRUE(eventually([&] { return master->connection_is("OFFLINE"); }));
}

TEST(Fleet, FailedAddRobotLeavesTheFleetUnchanged) {
  auto adapter = Adapter::make();
  auto fleet = adapter->add_vda5050_fleet(FleetConfiguration("fleet", "ftp://nowhere", "bad"));
  Counting counting;
  EXPECT_THROW(fleet->add_robot("r", RobotState("m", {0, 0, 0}, 1), identity("bad-1"), counting.callbacks()),
               std::invalid_argument);
  auto good = adapter->add_vda5050_fleet(fleet_configuration("good"));
  EXPECT_THROW(
      good->add_robot("r", RobotState("m", {0, 0, 0}, 1), identity("with/slash"), counting.callbacks()),
      std::invalid_argument);
  EXPECT_EQ(fleet->robot_count(), 0u);
  EXPECT_EQ(good->robot_count(), 0u);
  EXPECT_TRUE(adapter->client_adapters().empty());
}

}  // namespace
}  // namespace kestrun::rmf_migration
