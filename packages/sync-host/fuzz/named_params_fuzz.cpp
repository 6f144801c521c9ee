// The named-parameter rewriter: SQL text and a parameter object, split at the first NUL
// byte of the input (the object's JSON first).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  auto params = nlohmann::json::parse(input.substr(0, cut), nullptr, /*allow_exceptions=*/false);
  if (!params.is_object()) return 0;
  auto rewritten = kavdron_sync_host::db::params::replace_named_params(input.substr(cut + 1), params);
  auto args = kavdron_sync_host::db::params::build_args(std::move(rewritten.values));
  (void)args;
  return 0;
}
