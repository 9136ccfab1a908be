#include "kestrun/client/adapter/state_manager.hpp"
namespace kestrun::client::adapter {
struct StateManager::Impl {};
StateManager::StateManager() : impl_(std::make_unique<Impl>()) {}
StateManager::~StateManager() = default;
void StateManager::set_position(double, double, double, const std::string&) {}
void StateManager::set_velocity(const types::Velocity&) {}
void StateManager::set_driving(bool) {}
void StateManager::set_paused(bool) {}
void StateManager::set_new_base_request(bool) {}
void StateManager::set_distance_since_last_node(double) {}
void StateManager::set_battery_state(const types::BatteryState&) {}
void StateManager::set_operating_mode(types::OperatingMode) {}
void StateManager::set_safety_state(const types::SafetyState&) {}
void StateManager::add_action_state(const types::ActionState&) {}
void StateManager::set_action_states(std::vector<types::ActionState>) {}
void StateManager::clear_action_states() {}
void StateManager::add_error(const types::Error&) {}
void StateManager::set_errors(std::vector<types::Error>) {}
void StateManager::clear_errors() {}
void StateManager::add_information(const types::Info&) {}
void StateManager::set_information(std::vector<types::Info>) {}
void StateManager::remove_information() {}
void StateManager::initialize_position(double, double, double, const std::string&) {}
void StateManager::set_transformation(const Transformation&, const std::string&) {}
}  // namespace kestrun::client::adapter
