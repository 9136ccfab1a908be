/*
 * Reads the TLS file names from the environment, checks the named files with OpenSSL and passes
 * the names to Paho's connect options. The certificates and keys parsed here serve the checks
 * alone and are freed right after; Paho is given paths, not contents. The checks run in a fixed
 * order, CA file, key without certificate, then client identity, and the first problem throws. A
 * plain address returns before any variable is read, so a wrong TLS variable cannot stop it.
 */
#include "tls_settings.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kestrun::transport {
namespace {

// These deleters let unique_ptr own OpenSSL's objects, so they are freed even when fail() throws.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// Unset and empty variables both come back as an empty string, so callers test only for empty.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Callers pass fixed words, a system error text or a file name as `what`, not file contents, so no
// key reaches the message.
[[noreturn]] void fail(const char* variable_name, const std::string& file, const std::string& what) {
  throw std::runtime_error(std::string(variable_name) + " names '" + file + "', which " + what);
}

std::string read_file(const char* variable_name, const std::string& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) fail(variable_name, file, std::string("cannot be read: ") + std::strerror(errno));
  std::ostringstream text;
  text << stream.rdbuf();
  if (stream.bad()) fail(variable_name, file, std::string("cannot be read: ") + std::strerror(errno));
  return text.str();
}

// The BIO reads the text in place without copying it, so `text` must outlive the BIO.
std::unique_ptr<BIO, BioFree> memory_bio(const std::string& text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The first certificate of a PEM text, or none.
Certificate first_certificate(const std::string& pem) {
  auto bio = memory_bio(pem);
  return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Refuses to ask for a passphrase: OpenSSL's default would prompt on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

PrivateKey first_private_key(const std::string& pem) {
  auto bio = memory_bio(pem);
  return PrivateKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
}

// Parses only the first certificate; later ones in a bundle are not looked at.
void check_certificates(const char* variable_name, const std::string& file) {
  if (!first_certificate(read_file(variable_name, file)))
    fail(variable_name, file, "holds no PEM certificate");
}

void check_client_identity(const std::string& cert_file, const std::string& key_file) {
  const std::string certificates = read_file("KESTRUN_MQTT_CERT_FILE", cert_file);
  const Certificate certificate = first_certificate(certificates);
  if (!certificate) fail("KESTRUN_MQTT_CERT_FILE", cert_file, "holds no PEM certificate");
  // Without a key file the certificate file must hold the key too, and errors then name that
  // variable and file. The PEM reader skips blocks of other kinds, so the key may stand before or
  // after the certificate.
  const char* key_variable = key_file.empty() ? "KESTRUN_MQTT_CERT_FILE" : "KESTRUN_MQTT_KEY_FILE";
  const std::string& key_path = key_file.empty() ? cert_file : key_file;
  const std::string keys = key_file.empty() ? certificates : read_file(key_variable, key_path);
  const PrivateKey key = first_private_key(keys);
  if (!key) {
    // no_passphrase makes an encrypted key fail to parse like a missing one; this word, found in
    // the PEM text of encrypted keys, tells the two apart.
    if (keys.find("ENCRYPTED") != std::string::npos)
      fail(key_variable, key_path, "holds a private key protected by a passphrase, which is not supported");
    fail(key_variable, key_path,
         key_file.empty() ? "holds no PEM private key (set KESTRUN_MQTT_KEY_FILE to the key's file)"
                          : "holds no PEM private key");
  }
  // The key is compared with the first certificate of the file, so the client's own certificate
  // must come before the rest of its chain.
  if (X509_check_private_key(certificate.get(), key.get()) != 1)
    fail(key_variable, key_path,
         "holds a private key that does not belong to the certificate of '" + cert_file + "'");
}

}  // namespace

TlsFiles tls_files_from_environment() {
  TlsFiles files{variable("KESTRUN_MQTT_CA_FILE"), variable("KESTRUN_MQTT_CERT_FILE"),
                 variable("KESTRUN_MQTT_KEY_FILE")};
  if (!files.ca_file.empty()) check_certificates("KESTRUN_MQTT_CA_FILE", files.ca_file);
  if (files.cert_file.empty() && !files.key_file.empty())
    throw std::runtime_error(
        "KESTRUN_MQTT_KEY_FILE is set but KESTRUN_MQTT_CERT_FILE is not: "
        "a key needs its certificate");
  if (!files.cert_file.empty()) check_client_identity(files.cert_file, files.key_file);
  return files;
}

void set_tls(const BrokerAddress& address, mqtt::connect_options& options) {
  if (!address.tls) return;
  const TlsFiles files = tls_files_from_environment();
  mqtt::ssl_options tls;
  // Without a CA file Paho loads the system's trusted certificates.
  if (!files.ca_file.empty()) tls.set_trust_store(files.ca_file);
  // With no separate key file Paho takes the key from this file as well, which is why the check
  // looks for one there.
  if (!files.cert_file.empty()) tls.set_key_store(files.cert_file);
  if (!files.key_file.empty()) tls.set_private_key(files.key_file);
  tls.set_enable_server_cert_auth(true);  // the chain up to a trusted certificate
  tls.set_verify(true);                   // the host name (or IP address) of the address
  // No error handler: Paho C++ 1.2.0 hands Paho C a pointer to a copy of these options that dies
  // when connect() returns, so a handler would run on freed memory.
  options.set_ssl(std::move(tls));
}

}  // namespace kestrun::transport
