/*
 * Loads an image for a receipt and returns it as base64, or nothing when it cannot be had.
 * printer_load_image() first maps the address to a file in the media cache with media_rest() and
 * reads it; if that gives no image, it downloads the address through remote(). Both routes refuse
 * empty images and those above kMaxBytes. The fetch function and the cache folder come from the
 * settings, and https_get() stands in when no fetch function is given.
 */
#include "kavdron_desktop_core/commands/receipt_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kavdron_print_core/base64.hpp"
#include "kavdron_print_core/blocking.hpp"

namespace kavdron_desktop_core::commands::receipt_image {

namespace fs = std::filesystem;

// The part of a media address after its prefix, as a relative path. After the prefix,
// "a/b.png?x=1" gives "a/b.png", while "../b.png", "a//b.png" and "a/" give nothing: a ".." or
// empty segment is refused because the result is joined to the cache folder.
std::optional<std::string> media_rest(std::string_view url) {
  for (std::string_view prefix : kPrefixes) {
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
      const auto end = rest.find('/', start);
      const auto segment = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (segment.empty() || segment == "..") return std::nullopt;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> read_image_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxBytes) {
    // One byte more than the size, so a file that grew since is seen and refused.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // A 10-byte file gets an 11-byte buffer: 10 bytes read and then end of file is accepted, 11
    // bytes read means it grew and is refused. A file that shrank is accepted with what was read,
    // if that is at least one byte.
    if (!failed && done >= 1 && done < bytes.size()) {
      bytes.resize(done);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

platform::http::Options download_options(std::optional<std::string> ca_file) {
  platform::http::Options o;
  o.ca_file = std::move(ca_file);
  o.total_timeout = 5s;
  o.max_redirects = 5;
  // remote() checks only the address it is given, so redirects have to be held to https here.
  o.redirect_https_only = true;
  return o;
}

platform::rt::Task<std::optional<Fetched>> https_get(std::string url, platform::http::Options options) {
  platform::http::Client client(options);
  auto request = platform::http::Request::get(std::move(url));
  // Caps the body at the request itself; remote() tests the size again because a fetch function
  // from the settings may have no such cap.
  request.max_body_bytes = kMaxBytes;
  auto sending = client.send(std::move(request));
  auto res = co_await std::move(sending);
  if (!res) co_return std::nullopt;
  co_return Fetched{res->status(), std::move(res->body)};
}

platform::rt::Task<std::optional<std::string>> remote(std::string url, Fetch fetch) {
  if (url.size() < 8 || !url.starts_with("https://")) co_return std::nullopt;
  auto fetching = fetch(std::move(url));
  auto got = co_await std::move(fetching);
  if (!got || (got->status >= 400 && got->status <= 599)) co_return std::nullopt;
  if (got->body.empty() || got->body.size() > kMaxBytes) co_return std::nullopt;
  co_return std::move(got->body);
}

platform::rt::Task<std::optional<std::string>> printer_load_image(std::string url, ImageSettings settings) {
  std::optional<std::string> image;
  if (auto rest = media_rest(url)) {
    if (auto dir = settings.cache_dir ? settings.cache_dir() : std::nullopt) {
      auto reading = [file = *dir / "kavdron_media" / *rest] { return read_image_file(file); };
      auto job = kavdron_print_core::device_blocking(std::move(reading));
      image = co_await std::move(job);
    }
  }
  if (!image) {
    Fetch fetch = settings.fetch;
    // The closure keeps the options and passes them by value, so the download does not depend on
    // the closure staying alive.
    if (!fetch) fetch = [options = download_options(settings.ca_file)](std::string u) { return https_get(std::move(u), options); };
    auto downloading = remote(std::move(url), std::move(fetch));
    image = co_await std::move(downloading);
  }
  if (!image) co_return std::nullopt;
  co_return kavdron_print_core::encode_base64(*image);
}

}  // namespace kavdron_desktop_core::commands::receipt_image
