// ThreadSanitizer's built-in suppressions for the programs that talk MQTT. Compiled into each
// program that links kestrun_test_broker; without ThreadSanitizer nothing calls it.
//
// Debian's Paho libraries are not built with ThreadSanitizer: the reference counts of the tokens
// and messages they share with our code change inside them unseen, which ThreadSanitizer then
// reports as races on that memory. A report is dropped when a Paho frame is in one of its stacks,
// which also covers our code running inside Paho's callbacks; that code only posts to queues
// guarded by mutexes.

extern "C" const char* __tsan_default_suppressions() {
  return "race:libpaho-mqttpp3.so\n"
         "race:libpaho-mqtt3as.so\n";
}
