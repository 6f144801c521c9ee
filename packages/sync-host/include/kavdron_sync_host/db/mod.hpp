#pragma once
// The local database: the active user's file and its connection pool.
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kavdron_sync_host/db/ops.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/pool.hpp"

namespace kavdron_sync_host::db {

inline constexpr std::string_view kLogTarget = "kavdron_sync_host::db";
inline constexpr std::string_view kGuestFile = "guest.db";
inline constexpr std::string_view kUsersFolder = "users";

// "guest.db" for none, "users/{id}.db" for an id (not validated here).
std::filesystem::path path_for(const std::filesystem::path& data_dir, const std::optional<std::string>& user_id);

// The id when it is 1 to 128 bytes of ASCII letters, digits, "-" and "_"; nothing is trimmed.
std::optional<std::string> safe_id(std::string_view text);

// The pool settings and pragmas of every local database file.
platform::sqlite::PoolOptions pool_options(std::filesystem::path file);

class LocalDb {
 public:
  struct Opened {
    std::optional<std::string> user_id;
    std::shared_ptr<platform::sqlite::Pool> pool;
  };
  // Reads "active_user" and opens that user's file, or "guest.db". Errors are display texts.
  static platform::rt::Task<platform::Result<Opened, std::string>> open(std::filesystem::path data_dir);

  LocalDb(std::filesystem::path data_dir, Opened opened);
  LocalDb(const LocalDb&) = delete;
  LocalDb& operator=(const LocalDb&) = delete;

  // The active file's pool; takes the read lock only to copy the handle.
  std::shared_ptr<platform::sqlite::Pool> pool() const;
  std::optional<std::string> active_user() const;
  // Byte-for-byte equal to the active user id (the guest state equals no id).
  bool is_active(std::string_view user_id) const;
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Opens the id's file, records it in "active_user", makes it active and closes the
  // previous pool in the background. On failure the previous file stays active.
  // Callers serialise switches (Host::use_user holds the host's switch lock).
  platform::rt::Task<platform::Result<void, std::string>> switch_user(std::string user_id);

  // The local SQL operations on the active file (see ops.hpp).
  platform::rt::Task<platform::Result<nlohmann::json, std::string>> query(std::string sql,
                                                                         nlohmann::json params) const;
  platform::rt::Task<platform::Result<std::string, std::string>> query_text(std::string sql,
                                                                           nlohmann::json params) const;
  platform::rt::Task<platform::Result<ExecuteResult, std::string>> execute(std::string sql,
                                                                          nlohmann::json params) const;
  platform::rt::Task<platform::Result<void, std::string>> execute_tx(std::vector<ExecOp> ops) const;

 private:
  const std::filesystem::path data_dir_;
  mutable std::shared_mutex lock_;
  std::optional<std::string> user_id_;
  std::shared_ptr<platform::sqlite::Pool> pool_;
};

}  // namespace kavdron_sync_host::db
