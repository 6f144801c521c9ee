#pragma once
// File-system steps of the media cache, each run on the blocking pool unless named "now".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_media_core::files {

// Creates the folder and its missing parents; the error is the system's text.
platform::rt::Task<platform::Result<void, std::string>> create_dirs(std::filesystem::path dir);
// Removes one file (never a folder); failures are ignored.
platform::rt::Task<void> remove_file(std::filesystem::path path);
// The file's size following links, or none when its metadata cannot be read.
platform::rt::Task<std::optional<std::uint64_t>> size_of(std::filesystem::path path);
// The same on the calling thread: one stat, for a hot path where two thread hops would cost
// far more than the call.
std::optional<std::uint64_t> size_now(const std::filesystem::path& path);
// Renames over any file at `to`.
platform::rt::Task<platform::Result<void, std::string>> rename(std::filesystem::path from, std::filesystem::path to);

// The system's text for an errno value.
std::string os_error(int code);

}  // namespace kavdron_media_core::files
