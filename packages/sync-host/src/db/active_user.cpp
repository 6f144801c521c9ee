#include "db/active_user.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/core/text.hpp"

namespace kavdron_sync_host::db {

namespace {

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) { return platform::text::trim_white_space(text); }

std::optional<std::string> read_active_user(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kActiveUserFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !platform::text::valid_utf8(content)) return std::nullopt;
  return std::string(trim_unicode_space(content));
}

platform::Result<void, std::string> write_active_user(const std::filesystem::path& data_dir, std::string_view id) {
  static std::atomic<unsigned> counter{0};
  const auto target = data_dir / kActiveUserFile;
  const auto temp = data_dir / ("." + std::string(kActiveUserFile) + "." + std::to_string(::getpid()) + "." +
                                std::to_string(counter.fetch_add(1)) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::err(os_error_text(errno));
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return platform::err(os_error_text(code));
  };
  std::size_t done = 0;
  while (done < id.size()) {
    const ssize_t n = ::write(fd, id.data() + done, id.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so a crash leaves the old name or the new one.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return platform::err(os_error_text(code));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return platform::err(os_error_text(code));
  }
  return {};
}

}  // namespace kavdron_sync_host::db
