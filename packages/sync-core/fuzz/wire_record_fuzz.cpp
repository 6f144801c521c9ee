// A body the back end sends, decoded as each wire record it can be.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavdron_sync_core/types.hpp"
#include "platform/json/reader.hpp"
#include "realtime/server_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = kavdron_sync_core::types;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)platform::json::from_str<t::InfoResponse>(body);
  (void)platform::json::from_str<t::TablePage>(body);
  (void)platform::json::from_str<t::DeltaPage>(body);
  (void)platform::json::from_str<t::PushResponse>(body);
  (void)platform::json::from_str<kavdron_sync_core::realtime::ServerMsg>(body);
  return 0;
}
