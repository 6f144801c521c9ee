// One line of a catalogue seed file, as each of the four record kinds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/src/db/models.hpp"
#include "platform/json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace m = app_lib::db::models;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)platform::json::from_str<m::ParentCategory>(line);
  (void)platform::json::from_str<m::Subcategory>(line);
  (void)platform::json::from_str<m::Brand>(line);
  (void)platform::json::from_str<m::Product>(line);
  return 0;
}
