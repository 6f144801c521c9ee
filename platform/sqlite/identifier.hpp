#pragma once
// Table and column names written into SQL text.
#include <string>
#include <string_view>

namespace platform::sqlite {

// `name` double-quoted, embedded double quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace platform::sqlite
