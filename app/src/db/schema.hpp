#pragma once
// The catalogue schema: tables, indexes, full-text search tables and the triggers that
// keep them in step. Every statement is idempotent, so the script runs on every call.
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"

namespace app_lib::db::schema {

extern const std::string_view kCatalogScript;

// Runs the script on one connection; the first failing statement ends it, with the
// statements before it left in effect.
platform::Result<void, platform::sqlite::Error> apply(platform::sqlite::Connection& conn);

}  // namespace app_lib::db::schema
