/*
 * Answers a request URI with a file from below a root folder, as one complete response in memory.
 * serve() cuts the path out of the URI, refuses parent segments and NUL bytes, reads the file and
 * picks the content type from its ending. Refused paths and failed reads give the same 404, so the
 * response does not tell the reason.
 */
#include "kavdron_media_core/protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace kavdron_media_core::protocol {

namespace {

Response answer(int status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  // body.size() has to be read here, before body is moved from below.
  r.headers = {{"Content-Type", std::move(content_type)},
               {"Content-Length", std::to_string(body.size())},
               {"Access-Control-Allow-Origin", "*"},
               {"Cache-Control", "max-age=31536000, immutable"}};
  r.body = std::move(body);
  return r;
}

// The URI's path: from the first "/" after the authority to the first "?" or "#".
std::string_view uri_path(std::string_view uri) {
  std::size_t start = 0;
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    start = uri.find('/', scheme_end + 3);
    if (start == std::string_view::npos) return "/";
  } else if (auto colon = uri.find(':'); colon != std::string_view::npos && uri.find('/') > colon) {
    // The colon comes before any slash here, so "app:images/a.webp" gives "images/a.webp".
    start = colon + 1;
  }
  std::string_view path = uri.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? "/" : path;
}

bool has_dot_dot_segment(std::string_view path) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    // Whole segments are compared: "a/../b" is caught, while "a..b" is an ordinary name.
    if (path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at) == "..") return true;
    if (slash == std::string_view::npos) return false;
    at = slash + 1;
  }
}

// The whole file, or none when it cannot be read, is not a regular file, or is empty.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the S_ISREG test then
  // turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string body;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    // st_size only sizes the buffer. The loop reads until end of file, so a file that grew after
    // fstat is still read to its end.
    body.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok || body.empty()) return std::nullopt;
  return body;
}

}  // namespace

Response not_found() { return answer(404, "text/plain", "Not Found"); }

Response serve(const std::filesystem::path& root, std::string_view uri) {
  std::string_view path = uri_path(uri);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (has_dot_dot_segment(path) || path.find('\0') != std::string_view::npos) return not_found();
  // The leading slashes had to go first, because joining root with an absolute path would discard
  // root.
  auto body = read_file(root / std::string(path));
  if (!body) return not_found();
  const bool mp4 = path.size() >= 4 && path.substr(path.size() - 4) == ".mp4";
  return answer(200, mp4 ? "video/mp4" : "image/webp", std::move(*body));
}

}  // namespace kavdron_media_core::protocol
