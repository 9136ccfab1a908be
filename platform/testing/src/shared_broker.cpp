#include <gtest/gtest.h>

#include <memory>

#include "kestrun/testing/broker.hpp"

namespace kestrun::testing {
namespace {

// Owns the shared broker; GoogleTest calls TearDown after the last test and deletes the
// environment when the program ends.
class BrokerEnvironment : public ::testing::Environment {
 public:
  Broker& broker() {
    if (!broker_) broker_ = std::make_unique<Broker>();
    return *broker_;
  }
  void TearDown() override { broker_.reset(); }

 private:
  std::unique_ptr<Broker> broker_;
};

}  // namespace

Broker& shared_broker() {
  // GoogleTest takes ownership of the environment.
  static BrokerEnvironment* environment = [] {
    auto* made = new BrokerEnvironment;
    ::testing::AddGlobalTestEnvironment(made);
    return made;
  }();
  return environment->broker();
}

}  // namespace kestrun::testing
