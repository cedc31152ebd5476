// A certificate authority made fresh for one test run: it issues server
// certificates for host names and IP addresses alike. Clients trust it only
// when a test hands them its file.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::fakes {

class TestCa {
 public:
  // Writes "ca.pem" into `dir`.
  explicit TestCa(const std::filesystem::path& dir);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool ok() const { return ca_cert_ != nullptr; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A server context whose certificate names `sans` ("DNS:localhost",
  // "IP:127.0.0.1", ...).
  SSL_CTX* server_context(const std::vector<std::string>& sans);

 private:
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  std::filesystem::path ca_file_;
  std::vector<SSL_CTX*> contexts_;
};

}  // namespace qv::fakes
