/*
 * Fetches a media item over HTTP, stores it under the cache root and reports the outcome. enqueue
 * claims the request's key in the shared in-flight set and detaches run_task, which waits for a
 * permit, runs attempt and gives the key back. attempt leads through store_file to fetch_to, where
 * DownloadSink checks the byte limit and passes chunks to a FileWriter. The cached row, the index
 * entry and the notice to the sink follow only once the file has its final name, so none of them
 * announces a file that is not yet in place.
 */
#include "download.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "cache_db.hpp"
#include "file_writer.hpp"
#include "files.hpp"
#include "platform/core/text.hpp"
#include "platform/http/reason.hpp"
#include "platform/http/sink.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace kavdron_media_core::download {

namespace rt = platform::rt;
using platform::err;
using platform::Result;

namespace {

constexpr std::string_view kTarget = "kavdron_media_core::download";

struct TypeInfo {
  const char* folder;
  const char* extension;
  const char* mime;
};
TypeInfo type_info(const MediaRequest& req) {
  if (req.is_video()) return {"videos", "mp4", "video/mp4"};
  return {"images", "webp", "image/webp"};
}

// Gives the code with its reason when there is one, as in "404 Not Found", and otherwise the bare
// number.
std::string status_text(int status) {
  auto reason = platform::http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

std::string too_large(const std::string& url) { return fmt::format("{} is larger than the cache limit", url); }

// Judges the head before any byte of the body is read, then hands the body to the file
// within the byte limit.
class DownloadSink final : public platform::http::BodySink {
 public:
  DownloadSink(std::shared_ptr<FileWriter> file, std::string url, std::shared_ptr<Shared> s, bool video)
      : file_(std::move(file)), url_(std::move(url)), s_(std::move(s)), video_(video) {}

  Result<void, std::string> head(const platform::http::Head& h) override {
    if (!h.success()) return err(fmt::format("HTTP {} for {}", status_text(h.status), url_));
    // The limits are read once per response, so a change made during the transfer affects later
    // downloads only. A negative limit counts as 0, which refuses any body of at least one byte.
    const CacheLimits limits = s_->limits();
    limit_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, video_ ? limits.video_limit_bytes
                                                                           : limits.image_limit_bytes));
    // A declared length equal to the limit is accepted. Without a declared length the decision
    // falls to write().
    if (h.content_length && *h.content_length > limit_) return err(too_large(url_));
    // Opened only after the checks, so a refused response creates no file.
    file_->open();
    return {};
  }

  Result<void, std::string> write(std::string_view chunk) override {
    // Counted before the check, so the chunk that crosses the limit is never queued: with a limit
    // of 100, chunks of 60 and 40 pass, and one more byte makes 101 and is refused.
    total_ += chunk.size();
    if (total_ > limit_) return err(too_large(url_));
    return file_->write(chunk);
  }

  std::uint64_t total() const { return total_; }

 private:
  std::shared_ptr<FileWriter> file_;
  std::string url_;
  std::shared_ptr<Shared> s_;
  bool video_;
  std::uint64_t limit_ = 0;
  std::uint64_t total_ = 0;
};

std::string message_of(const MediaRequest& req, const std::string& error) {
  return fmt::format("kavdron-media: download failed for {}: {}", req.normalized_path, error);
}

rt::Task<void> run_task(std::shared_ptr<Shared> s, MediaRequest req, std::string key) {
  // Images and videos draw on separate permits, so slow videos do not use up the places for
  // images.
  auto& permits = req.is_video() ? s->video_permits : s->image_permits;
  auto permit = co_await permits.acquire();
  auto outcome = co_await attempt(s, req);
  // Given back before a failure is recorded, so the next download need not wait for that database
  // write.
  permit.release();
  if (!outcome) {
    platform::log::warn(kTarget, "{}", message_of(req, outcome.error()));
    (void)co_await cache_db::rows::record_failure(s->pool, req.normalized_path, req.variant);
  }
  {
    // Done before the page hears of the outcome, so a request it makes in answer starts anew
    // instead of joining this finished download.
    std::lock_guard lock(s->in_flight_mu);
    s->in_flight.erase(key);
  }
  if (!outcome) s->sink->failed(key, message_of(req, outcome.error()));
}

}  // namespace

std::string identity(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(len * 2);
  // Two digits per byte with the leading zero kept, so 10 becomes "0a" and the 32 bytes of the
  // digest give 64 characters.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Paths paths_for(const std::filesystem::path& root, const MediaRequest& req) {
  const std::string id = identity(req.key());
  const TypeInfo t = type_info(req);
  Paths p;
  // The first two digits name a subfolder, which spreads the files over up to 256 folders per
  // type: a video whose id starts with "ab12" lands in videos/ab.
  p.final_path = root / t.folder / id.substr(0, 2) / fmt::format("{}.{}", id, t.extension);
  // The name depends on the key alone, so it is the in-flight set that keeps two queued downloads
  // from writing the same temporary file. A rename works only within one filesystem, so this
  // folder must stay on the same one as the final folders.
  p.temp_path = root / "temp" / fmt::format("{}.tmp", id);
  p.local_path = platform::text::lossy_utf8(p.final_path.native());
  return p;
}

void enqueue(std::shared_ptr<Shared> s, MediaRequest req) {
  // Taken before req is moved into the task below.
  std::string key = req.key();
  {
    std::lock_guard lock(s->in_flight_mu);
    // insert reports false when the key is already present, and the second request then does
    // nothing. The key stays claimed while the task is still waiting for its permit.
    if (!s->in_flight.insert(key).second) return;
  }
  rt::spawn_detached(run_task(std::move(s), std::move(req), std::move(key)));
}

namespace {
// The steps after the URL check: folders, the downloading mark, the fetch, the rename, the row.
rt::Task<Result<void, std::string>> store_file(std::shared_ptr<Shared> s, MediaRequest req);
}  // namespace

// Fails at once without a URL; in run_task that is recorded and reported like any other failed
// download.
rt::Task<Result<void, std::string>> attempt(std::shared_ptr<Shared> s, MediaRequest req) {
  if (!req.remote_url || req.remote_url->empty()) co_return err(std::string("No remote URL"));
  co_return co_await store_file(std::move(s), std::move(req));
}

namespace {
rt::Task<Result<void, std::string>> store_file(std::shared_ptr<Shared> s, MediaRequest req) {
  const std::string key = req.key();
  const std::string id = identity(key);
  const TypeInfo t = type_info(req);
  const Paths p = paths_for(s->root, req);

  if (auto made = co_await files::create_dirs(p.final_path.parent_path()); !made) co_return err(made.error());
  if (auto made = co_await files::create_dirs(s->root / "temp"); !made) co_return err(made.error());

  cache_db::rows::Download row{req.normalized_path, req.variant, req.media_type, p.local_path, id};
  if (auto m = co_await cache_db::rows::mark_downloading(s->pool, row); !m) co_return err(m.error().display());

  auto fetched = co_await fetch_to(s, req, p.temp_path);
  if (!fetched) {
    // Drops a partial body. If the head was refused there may be no file, which remove_file
    // ignores.
    co_await files::remove_file(p.temp_path);
    co_return err(fetched.error());
  }
  // The rename puts the complete file in place in one step, so a reader does not find a
  // half-written one under the final name.
  if (auto moved = co_await files::rename(p.temp_path, p.final_path); !moved) co_return err(moved.error());

  auto row_id = co_await cache_db::rows::record_cached(s->pool, row, *fetched, t.mime, req.version, req.remote_url);
  if (!row_id) co_return err(row_id.error().display());

  // The entry needs the row's id, and it goes into the index before the sink is told, so that a
  // request made in answer can find it there.
  s->index.insert(key, IndexEntry{*row_id, p.local_path, req.version, false});
  s->sink->cached(key, s->url_style.to_url(s->root, p.local_path));
  co_return Result<void, std::string>{};
}
}  // namespace

rt::Task<Result<std::int64_t, std::string>> fetch_to(std::shared_ptr<Shared> s, MediaRequest req,
                                                     std::filesystem::path temp) {
  const std::string url = req.remote_url.value_or("");
  auto file = std::make_shared<FileWriter>(std::move(temp));
  // The client writes into this local object while send is awaited, so it must stay alive until
  // then; its total is read afterwards.
  DownloadSink sink(file, url, s, req.is_video());

  platform::http::Request get = platform::http::Request::get(url);
  get.headers.add("User-Agent", std::string(kUserAgent));
  get.headers.add("Accept", "*/*");
  auto head = co_await s->client.send(std::move(get), sink);
  // The file is closed before anyone looks at it or removes it.
  auto written = co_await file->finish();
  // The transfer's own error comes first. Writes run behind the transfer, so a disk failure on the
  // last chunks may show only in written.
  if (!head) co_return err(head.error().text);
  if (!written) co_return err(written.error());
  if (sink.total() == 0) co_return err(fmt::format("Empty response for {}", url));
  // total() counts the bytes handed over; they are known to be in the file only because written
  // was checked above.
  co_return static_cast<std::int64_t>(sink.total());
}

}  // namespace kavdron_media_core::download
