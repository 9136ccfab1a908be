/*
 * Checks which login a connection uses: the one in the address, else the one in the environment,
 * else none. The environment belongs to the whole process, so the fixture sets both variables
 * together and removes them after each test.
 */
#include "credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "broker_address.hpp"

namespace kestrun::transport {
namespace {

// Sets the login variables for one test and clears them after it.
class LoginVariables : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, so no login reaches the next test.
  void TearDown() override { set(nullptr, nullptr); }
  // A null pointer removes the variable and "" sets it to empty; the tests need both.
  static void set(const char* user_name, const char* password) {
    for (auto [name, value] :
         {std::pair{"KESTRUN_MQTT_USERNAME", user_name}, {"KESTRUN_MQTT_PASSWORD", password}}) {
      if (value == nullptr)
        ::unsetenv(name);
      else
        ::setenv(name, value, 1);
    }
  }
};

TEST_F(LoginVariables, TheAddressLoginWinsOverTheVariables) {
  set("env-user", "env-password");
  // An escape takes exactly two hex digits: "%207" is a space followed by "7".
  const auto login = login_for(parse_broker_address("mqtts://robot%207@h"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->user_name, "robot 7");
  EXPECT_EQ(login->password, std::nullopt);  // not the variable's: it belongs to another user name
}

TEST_F(LoginVariables, WithoutALoginInTheAddressTheVariablesGiveIt) {
  set("env-user", "env-password");
  auto login = login_for(parse_broker_address("tcp://h:1883"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->user_name, "env-user");
  EXPECT_EQ(login->password, "env-password");

  set("env-user", "");  // an empty variable counts as unset
  login = login_for(parse_broker_address("h"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, std::nullopt);

  set("", "");
  // Two empty variables mean no login at all, not an error.
  EXPECT_FALSE(login_for(parse_broker_address("h")));
}

TEST_F(LoginVariables, APasswordWithoutAUserNameIsAnErrorThatDoesNotShowIt) {
  set(nullptr, "hidden-password");
  try {
    // A password alone is refused rather than ignored, which would connect without a login.
    login_for(parse_broker_address("h"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("KESTRUN_MQTT_USERNAME is not"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden-password"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrun::transport
