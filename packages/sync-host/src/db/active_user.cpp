#include "db/active_user.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/core/text.hpp"

namespace kavdron_sync_host::db {

namespace {

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) { return platform::text::trim_white_space(text); }

// Anything but a readable regular file holding UTF-8 (a folder of that name, no access,
// a read error) means no user, so start-up falls back to the guest file.
std::optional<std::string> read_active_user(const std::filesystem::path& data_dir) {
  const int fd = ::open((data_dir / kActiveUserFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string content;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok || !platform::text::valid_utf8(content)) return std::nullopt;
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
