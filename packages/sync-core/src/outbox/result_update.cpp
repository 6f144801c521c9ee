/*
 * Maps the server's result for one row to the SET clause and values that record it, then wraps the
 * clause in a complete statement. The clauses are string literals, so the string_view in
 * ResultUpdate stays valid.
 */
#include "outbox/result_update.hpp"

#include "json_text.hpp"

namespace kavdron_sync_core::outbox {

ResultUpdate result_update(const types::PushResult& result, std::int64_t attempt_count) {
  if (result.ok) return {"status = 'synced'", {}};
  // A failure without error details is handled as server_error.
  const std::string code = result.error ? result.error->code : "server_error";
  // Counts 0 to 2 are retried: a row read with 2 returns to pending with 3, and the next
  // server_error marks it failed with 4.
  if (code == "server_error" && attempt_count <= 2) {
    return {"status = 'pending', issue_type = 'server_error', last_error = 'server_error', "
            "attempt_count = attempt_count + 1",
            {}};
  }
  if (code == "conflict") {
    std::optional<std::string> server_row;
    std::optional<std::string> fields;
    // error is present here, since the fallback code above is not "conflict".
    if (result.error->server_row) server_row = json_text::dump(*result.error->server_row);
    if (!result.error->conflict_fields.empty()) fields = json_text::dump(result.error->conflict_fields);
    return {"status = 'conflict', issue_type = 'conflict', server_row = ?, conflict_fields = ?, "
            "attempt_count = attempt_count + 1",
            {std::move(server_row), std::move(fields)}};
  }
  return {"status = 'failed', issue_type = ?, last_error = ?, attempt_count = attempt_count + 1", {code, code}};
}

std::string result_update_sql(std::string_view clause) {
  return "UPDATE sync_outbox SET " + std::string(clause) +
         ", updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?";
}

}  // namespace kavdron_sync_core::outbox
