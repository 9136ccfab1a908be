#pragma once
// The TLS side of a connection to an ssl:// or mqtts:// address: whom the client trusts and who it
// is. The broker's certificate and its host name are always verified; nothing turns that off.

#include <mqtt/connect_options.h>

#include <string>

#include "broker_address.hpp"

namespace kestrun::transport {

// The files named by the environment; an empty name is an unset (or empty) variable.
struct TlsFiles {
  std::string ca_file;    // KESTRUN_MQTT_CA_FILE: PEM certificates to trust; else the system's
  std::string cert_file;  // KESTRUN_MQTT_CERT_FILE: the client's PEM certificate (chain)
  std::string key_file;   // KESTRUN_MQTT_KEY_FILE: its PEM private key; else the one in cert_file
};

// Reads the variables and checks every file they name before a connection tries it: readable,
// holding PEM certificates (the CA and certificate files) or an unencrypted private key that
// belongs to the certificate. Throws std::runtime_error naming the variable, the file and what is
// wrong; never shows a key.
TlsFiles tls_files_from_environment();

// For a TLS address: checks the files (as above) and sets Paho's TLS options on `options`.
// Nothing for a plain address.
void set_tls(const BrokerAddress& address, mqtt::connect_options& options);

}  // namespace kestrun::transport
