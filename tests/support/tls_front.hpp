#pragma once
// HTTPS in front of a plain test server: a TLS listener on 127.0.0.1 that passes every
// connection's bytes to a backend port (the scripted HttpServer), with a certificate
// for 127.0.0.1 made at start and its own CA file for the client.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kv_test {

class TlsFront {
 public:
  // Writes "cert.pem" (also the CA file) and "key.pem" into `dir` with the openssl tool.
  TlsFront(std::uint16_t backend_port, const std::filesystem::path& dir);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool ready() const;
  std::uint16_t port() const;
  std::string url(const std::string& target) const;  // "https://127.0.0.1:{port}{target}"
  std::filesystem::path ca_file() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv_test
