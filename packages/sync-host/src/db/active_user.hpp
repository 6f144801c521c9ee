#pragma once
// The "active_user" file: which user's database the last successful switch made active.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace kavdron_sync_host::db {

inline constexpr std::string_view kActiveUserFile = "active_user";

// The file's content as UTF-8, trimmed of Unicode white space; none when it cannot be
// read or is not UTF-8. Whether it is a valid id is the caller's question.
std::optional<std::string> read_active_user(const std::filesystem::path& data_dir);

// Writes exactly the id's bytes through a temporary file in the same folder renamed over
// the old one, so a torn write never leaves a different name behind. The error is the
// file system's text.
platform::Result<void, std::string> write_active_user(const std::filesystem::path& data_dir, std::string_view id);

// Leading and trailing characters with the Unicode White_Space property removed.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kavdron_sync_host::db
