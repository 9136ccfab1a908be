/*
 * Connects a master to a test broker and plays vehicles against it, so that a test can put a
 * vehicle into a known state and then ask for a decision. Vehicles are built up in layers:
 * onboarded first, then online, then reporting a state. Messages arrive asynchronously, so each
 * publishing helper returns only after the master's record or the event log shows the message, or
 * after a failed wait. The helpers look up the vehicle's record, so the vehicle must be onboarded
 * before it goes online or reports.
 */
#include "master_fixture.hpp"

#include <atomic>
#include <cctype>

namespace kestrun::master::test {

using kestrun::testing::eventually;

std::string unique_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name =
      prefix + "-" + (info ? std::string(info->test_suite_name()) + "-" + info->name() : "none");
  // The names of parameterized tests contain '/', which would split a topic level:
  // "Rows/OrderDecidedByReport" becomes "Rows_OrderDecidedByReport". The cast matters because
  // isalnum is undefined for negative char values.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  }
  return name + "-" + std::to_string(counter++);
}

void MasterTest::SetUp() {
  client = transport::create_default_client_shared(broker().address(), unique_name("master"));
  master = VDA5050Master::make(client);
  // The log is attached before connecting, so that no event can fire unrecorded.
  log.attach(*master);
  master->connect();
}

void MasterTest::TearDown() {
  if (master) master->disconnect();
}

std::unique_ptr<FakeVehicle> MasterTest::onboarded_vehicle(std::size_t max_queue_size, bool drop_oldest) {
  auto vehicle = std::make_unique<FakeVehicle>(broker().address(), "acme", unique_name("agv"));
  master->onboard_agv(vehicle->manufacturer(), vehicle->serial_number(), max_queue_size, drop_oldest);
  return vehicle;
}

std::unique_ptr<FakeVehicle> MasterTest::ready_vehicle(std::size_t max_queue_size, bool drop_oldest) {
  return ready_vehicle_with(ready_state(), max_queue_size, drop_oldest);
}

std::unique_ptr<FakeVehicle> MasterTest::ready_vehicle_with(const types::State& state,
                                                            std::size_t max_queue_size, bool drop_oldest) {
  auto vehicle = onboarded_vehicle(max_queue_size, drop_oldest);
  go_online(*vehicle);
  report(*vehicle, state);
  return vehicle;
}

void MasterTest::go_online(FakeVehicle& vehicle) {
  const auto record = agv(vehicle);
  // The record turns connected before the event thread fires the events of the message; waiting
  // for the last of them keeps them out of what a test logs next.
  const bool was_connected = record->is_connected();
  const char* last_event = was_connected ? "connection" : "connect";
  // Counted before publishing: the wait below then needs one event more than before and cannot be
  // satisfied by an old one.
  const std::size_t before = log.count(last_event, id(vehicle));
  vehicle.connection(types::ConnectionState::ONLINE);
  ASSERT_TRUE(eventually([&] { return record->is_connected(); })) << id(vehicle);
  ASSERT_TRUE(log.wait_for(last_event, id(vehicle), before + 1)) << id(vehicle);
}

void MasterTest::report(FakeVehicle& vehicle, const types::State& state) {
  // The header id returned for this message tells its State apart from one reported earlier with
  // the same content.
  const std::uint32_t header_id = vehicle.state(state);
  const auto record = agv(vehicle);
  ASSERT_TRUE(eventually([&] {
    const auto last = record->get_last_state();
    return last && last->header.header_id == header_id;
  })) << id(vehicle);
}

void MasterTest::send_factsheet(FakeVehicle& vehicle, const types::Factsheet& sheet) {
  const std::size_t before = log.count("factsheet", id(vehicle));
  vehicle.factsheet(sheet);
  ASSERT_TRUE(log.wait_for("factsheet", id(vehicle), before + 1));
}

std::shared_ptr<AGV> MasterTest::agv(const FakeVehicle& vehicle) const {
  return master->get_agv(vehicle.manufacturer(), vehicle.serial_number());
}

OrderAssignmentResult MasterTest::assign(const FakeVehicle& vehicle, const types::Order& order) {
  return master->assign_order(vehicle.manufacturer(), vehicle.serial_number(), order);
}

InstantActionAssignmentResult MasterTest::assign(const FakeVehicle& vehicle,
                                                 const types::InstantActions& actions) {
  return master->assign_instant_actions(vehicle.manufacturer(), vehicle.serial_number(), actions);
}

}  // namespace kestrun::master::test
