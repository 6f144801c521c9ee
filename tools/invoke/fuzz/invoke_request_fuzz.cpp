// One request line of the command-line driver.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/invoke/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = kavdron_invoke::parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)parsed;
  return 0;
}
