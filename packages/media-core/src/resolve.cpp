/*
 * Decides for one media request what can be shown now and whether a download is to be queued. The
 * index is asked first, and only when it gives no usable answer does resolve() read the database
 * row. A "hit" carries a local URL, a "miss" or "failed" the request's remote URL, and "stale" the
 * remote URL together with the old local file if that is still usable. Downloads are only queued
 * here, so no answer waits for one to finish.
 */
#include "resolve.hpp"

#include <algorithm>

#include "download.hpp"
#include "files.hpp"

namespace kavdron_media_core::resolve {

namespace rt = platform::rt;
using platform::err;
using platform::Result;

namespace {

bool versions_conflict(const std::optional<std::int64_t>& wanted, const std::optional<std::int64_t>& have) {
  // A version missing on either side matches anything, so only two known and different versions
  // conflict.
  return wanted && have && *wanted != *have;
}

Error db_error(const cache_db::DbError& e) { return Error{e.display()}; }

// A usable entry of the index whose file is still there, answered without the database. Its
// one stat of a local file takes about a microsecond where two hops through the blocking pool
// took tens, so it runs on the caller's thread and a hit never suspends.
std::optional<MediaResponse> index_hit(Shared& s, const MediaRequest& req, const std::string& key) {
  auto entry = s.index.get(key);
  if (!entry || entry->stale || versions_conflict(req.version, entry->version)) return std::nullopt;
  if (!file_usable(entry->local_path)) return std::nullopt;
  // The use is noted in memory only, and the id stays there until take_touched() collects it.
  s.index.touch(entry->id);
  return response(s.url_style.to_url(s.root, entry->local_path), std::nullopt, "hit");
}

}  // namespace

MediaResponse response(std::optional<std::string> local_url, std::optional<std::string> remote_url, std::string status) {
  return MediaResponse{std::move(local_url), std::move(remote_url), std::move(status)};
}

bool file_usable(const std::filesystem::path& path) {
  const auto size = files::size_now(path);
  return size && *size > 0;
}

rt::Task<bool> file_ok(std::filesystem::path path) {
  auto size = co_await files::size_of(std::move(path));
  co_return size && *size > 0;
}

bool in_backoff(const cache_db::rows::CacheRow& row, std::int64_t now_unix) {
  if (row.failed_attempts <= 0 || !row.last_failed_at) return false;
  // One failure gives 60 s, two give 120 s and six give 1920 s; seven would give 3840 s and are
  // cut to 3600 s. The cap on the exponent keeps the shift in range for large counts.
  const std::int64_t exponent = std::min<std::int64_t>(row.failed_attempts - 1, 12);
  const std::int64_t window = std::min<std::int64_t>(60LL << exponent, 3600);
  return now_unix - *row.last_failed_at < window;
}

rt::Task<Result<MediaResponse, Error>> resolve(std::shared_ptr<Shared> s, MediaRequest req) {
  const std::string key = req.key();

  if (auto hit = index_hit(*s, req, key)) co_return std::move(*hit);

  auto found = co_await cache_db::rows::find(s->pool, req.normalized_path, req.variant);
  if (!found) co_return err(db_error(found.error()));
  if (!*found) {
    // Without a row there is no recorded failure, so there is no retry window to respect.
    download::enqueue(s, req);
    co_return response(std::nullopt, req.remote_url, "miss");
  }
  const cache_db::rows::CacheRow row = std::move(**found);

  if (versions_conflict(req.version, row.version)) {
    // The row comes before the index, so a database error ends the request with the index entry as
    // it was.
    if (auto m = co_await cache_db::rows::mark_stale(s->pool, row.id); !m) co_return err(db_error(m.error()));
    s->index.mark_stale(key);
    std::optional<std::string> local;
    // The old file is still offered while the wanted version is fetched.
    if (co_await file_ok(row.local_path)) local = s->url_style.to_url(s->root, row.local_path);
    // Inside the retry window the answer is still "stale", but nothing is queued.
    if (!in_backoff(row, s->now_unix())) download::enqueue(s, req);
    co_return response(std::move(local), req.remote_url, "stale");
  }

  if (row.status == "cached") {
    if (co_await file_ok(row.local_path)) {
      s->index.touch(row.id);
      // The index gave no usable answer for this key, so the row just confirmed is put there and
      // the next request can do without the database.
      s->index.insert(key, IndexEntry{row.id, row.local_path, row.version, false});
      co_return response(s->url_style.to_url(s->root, row.local_path), std::nullopt, "hit");
    }
    // The file is missing, empty or cannot be examined; removing it clears away an empty leftover.
    co_await files::remove_file(row.local_path);
    if (auto m = co_await cache_db::rows::mark_stale(s->pool, row.id); !m) co_return err(db_error(m.error()));
    s->index.remove(key);
    download::enqueue(s, req);
    co_return response(std::nullopt, req.remote_url, "miss");
  }

  // Rows with a status other than "cached" end up here. Inside the retry window the caller gets
  // the remote URL and no download is queued.
  if (in_backoff(row, s->now_unix())) co_return response(std::nullopt, req.remote_url, "failed");
  download::enqueue(s, req);
  co_return response(std::nullopt, req.remote_url, "miss");
}

}  // namespace kavdron_media_core::resolve
