// The baseline of the fleet benchmark: a bare Paho C subscriber that only counts the States it
// receives, with nothing of ours in between.
//
// Usage: kestrun_bare_subscriber ADDRESS CLIENT_ID
// Subscribes to every vehicle's State ("uagv/v2/+/+/state", QoS 0), prints "ready" and then
// answers each line on stdin with "<count> <first_ns> <last_ns>": the States received so far and
// the monotonic times of the first and the last. Ends at the end of stdin.

#include <MQTTClient.h>
#include <time.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<long long> received{0};
std::atomic<long long> first_ns{0};
std::atomic<long long> last_ns{0};

long long now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int on_message(void*, char* topic, int, MQTTClient_message* message) {
  const long long now = now_ns();
  if (received.fetch_add(1) == 0) first_ns = now;
  last_ns = now;
  MQTTClient_freeMessage(&message);
  MQTTClient_free(topic);
  return 1;
}

void on_lost(void*, char* cause) {
  fprintf(stderr, "bare subscriber: connection lost: %s\n", cause ? cause : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s ADDRESS CLIENT_ID\n", argv[0]);
    return 2;
  }
  MQTTClient client;
  if (MQTTClient_create(&client, argv[1], argv[2], MQTTCLIENT_PERSISTENCE_NONE, nullptr) != MQTTCLIENT_SUCCESS) {
    fprintf(stderr, "bare subscriber: cannot create the client\n");
    return 1;
  }
  MQTTClient_setCallbacks(client, nullptr, on_lost, on_message, nullptr);
  MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
  options.cleansession = 1;
  options.keepAliveInterval = 60;
  if (MQTTClient_connect(client, &options) != MQTTCLIENT_SUCCESS ||
      MQTTClient_subscribe(client, "uagv/v2/+/+/state", 0) != MQTTCLIENT_SUCCESS) {
    fprintf(stderr, "bare subscriber: cannot connect or subscribe to %s\n", argv[1]);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    printf("%lld %lld %lld\n", received.load(), first_ns.load(), last_ns.load());
    fflush(stdout);
  }
  MQTTClient_disconnect(client, 1000);
  MQTTClient_destroy(&client);
  return 0;
}
