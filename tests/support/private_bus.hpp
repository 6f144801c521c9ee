#pragma once
// A D-Bus daemon of the test's own: a session-style bus on a socket in a private folder,
// with a policy that lets anyone own any name. Stopped when the object goes.
#include <string>
#include <sys/types.h>

#include "tests/support/temp_dir.hpp"

namespace kv_test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address clients connect with ("unix:path=...,guid=...").
  const std::string& address() const { return address_; }

 private:
  TempDir dir_{"kv-bus"};
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace kv_test
