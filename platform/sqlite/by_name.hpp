#pragma once
// Typed reads of a result row's columns by name, refusing values of another storage class.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/sqlite/error.hpp"
#include "platform/sqlite/statement.hpp"

namespace platform::sqlite::by_name {

// The 0-based index of the result column `name` (the first of that name); an error when
// the query lacks it.
Result<int, Error> index_of(const Statement& st, std::string_view name);

Result<std::int64_t, Error> int64(const Statement& st, std::string_view name);
// TEXT that is valid UTF-8.
Result<std::string, Error> text(const Statement& st, std::string_view name);
// Absent for NULL.
Result<std::optional<std::string>, Error> optional_text(const Statement& st, std::string_view name);

}  // namespace platform::sqlite::by_name
