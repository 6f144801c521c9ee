#include "packages/sync-host/src/db/active_user.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/sqlite/utf8.hpp"

namespace kavdron_sync_host::db {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the (valid) UTF-8 sequence that starts with byte `b`.
std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default: return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto len = sequence_length(static_cast<unsigned char>(text[start]));
    if (start + len > text.size() || !is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;  // back up over continuation bytes to the lead byte
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    if (!is_white_space(decode_at(text, begin, end - begin))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> read_active_user(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kActiveUserFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !platform::sqlite::valid_utf8(content)) return std::nullopt;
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
