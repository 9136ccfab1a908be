#include "connect_failure.hpp"

#include <stdexcept>

#include "paho_workarounds.hpp"
#include "tls_settings.hpp"

namespace kestrun::transport {
namespace {

// The return codes of an MQTT 3.1.1 CONNACK that refuses, which Paho passes on as they are.
const char* refusal(int code) {
  switch (code) {
    case 1:
      return "unacceptable protocol version";
    case 2:
      return "identifier rejected";
    case 3:
      return "server unavailable";
    case 4:
      return "bad user name or password";
    case 5:
      return "not authorized";
    default:
      return nullptr;
  }
}

}  // namespace

std::string connect_failure_text(const mqtt::exception& error, const BrokerAddress& address,
                                 std::chrono::steady_clock::time_point deadline) {
  if (const char* reason = refusal(error.get_return_code()))
    return std::string("the broker refused the connection: ") + reason;
  if (address.tls) {
    std::string problem;
    try {
      problem = tls_handshake_problem(address, tls_files_from_environment(), deadline);
    } catch (const std::exception& unusable) {
      problem = unusable.what();  // a file changed since connect() checked it
    }
    if (!problem.empty()) return problem;
  } else if (speaks_tls(address, deadline)) {
    return "the port speaks TLS: use an mqtts:// or ssl:// address";
  }
  return error.what();
}

}  // namespace kestrun::transport
