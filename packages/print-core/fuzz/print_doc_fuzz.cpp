// A page's print document, from its text to the printer's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavdron_print_core/escpos.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto job = kavdron_print_core::escpos::build_print_job(
      std::string_view(reinterpret_cast<const char*>(data), size));
  (void)job;
  return 0;
}
