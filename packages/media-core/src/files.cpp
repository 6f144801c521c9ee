/*
 * Wraps blocking file-system calls in jobs that coroutines await, so the awaiting thread stays
 * free. Each job owns its paths, which are moved into the lambda. Failures come back as text from
 * os_error, as an empty optional or, for removal, not at all.
 */
#include "files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/runtime/runtime.hpp"

namespace kavdron_media_core::files {

namespace rt = platform::rt;

// Code 2, for example, gives "No such file or directory (os error 2)".
std::string os_error(int code) { return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")"; }

rt::Task<platform::Result<void, std::string>> create_dirs(std::filesystem::path dir) {
  auto job = rt::blocking([dir = std::move(dir)]() -> platform::Result<void, std::string> {
    std::error_code ec;
    // A folder that already exists is no error, so the call can be repeated before each download.
    std::filesystem::create_directories(dir, ec);
    if (ec) return platform::err(os_error(ec.value()));
    return {};
  });
  co_return co_await std::move(job);
}

rt::Task<void> remove_file(std::filesystem::path path) {
  auto job = rt::blocking([path = std::move(path)] { ::unlink(path.c_str()); });
  co_await std::move(job);
}

std::optional<std::uint64_t> size_now(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

rt::Task<std::optional<std::uint64_t>> size_of(std::filesystem::path path) {
  auto job = rt::blocking([path = std::move(path)] { return size_now(path); });
  co_return co_await std::move(job);
}

rt::Task<platform::Result<void, std::string>> rename(std::filesystem::path from, std::filesystem::path to) {
  auto job = rt::blocking([from = std::move(from), to = std::move(to)]() -> platform::Result<void, std::string> {
    // errno belongs to the thread, so it has to be read here inside the job, straight after the
    // call.
    if (std::rename(from.c_str(), to.c_str()) != 0) return platform::err(os_error(errno));
    return {};
  });
  co_return co_await std::move(job);
}

}  // namespace kavdron_media_core::files
