/*
 * Keeps one shop's realtime WebSocket open and turns its frames into actor commands and status
 * changes. run loops over getting a token, holding a session and waiting out a backoff; session
 * connects, subscribes, then reads frames, which collect groups and process hands on. The position
 * in s_.last_lsn outlives a session, so the next subscribe resumes from where the last batch left
 * it. Competing waits are raced with ||, and the index of the winner decides what happens next.
 */
#include "realtime/link.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "kavdron_sync_core/auth.hpp"
#include "platform/http/url.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "realtime/server_msg.hpp"

namespace kavdron_sync_core::realtime {

using namespace boost::asio::experimental::awaitable_operators;
using platform::rt::Task;
using platform::ws::Frame;
using platform::ws::WebSocket;

namespace {
constexpr std::string_view kTarget = "kavdron_sync_core::realtime";
}

Task<platform::Result<std::unique_ptr<WebSocket>, platform::ws::Error>> connect(std::string url, std::string token,
                                                                               platform::ws::ConnectOptions options) {
  // Encoded, so "&", "#" or a space in a token cannot change the request.
  auto full = fmt::format("{}?token={}", url, platform::http::percent_encode(token));
  co_return co_await platform::ws::connect(std::move(full), std::move(options));
}

std::string subscribe_message(const std::string& last_lsn, const std::string& shop_id) {
  nlohmann::ordered_json m;
  m["last_lsn"] = last_lsn;
  m["shop_id"] = shop_id;
  m["tables"] = nlohmann::ordered_json::array();
  m["type"] = "subscribe";
  return m.dump();
}

std::chrono::milliseconds backoff_delay(std::uint32_t attempt, std::uint64_t now_ms) {
  // The shift stops at 5, so a large attempt cannot overflow: attempt 2 gives 4000, attempt 5
  // gives 32000, cut to 30000. With now_ms % 400 at 0, a base of 4000 gets a jitter of 4000 * -200
  // / 1000 = -800, so the delay is 3200 ms.
  const std::int64_t base = std::min<std::int64_t>(std::int64_t{1000} << std::min<std::uint32_t>(attempt, 5), 30000);
  // Integer division truncates toward zero, as the spread must.
  const std::int64_t jitter = base * (static_cast<std::int64_t>(now_ms % 400) - 200) / 1000;
  return std::chrono::milliseconds(std::max<std::int64_t>(base + jitter, 250));
}

// Applies frames in order, so a later one wins: a REFRESH clears last_lsn, and an event after it
// with an lsn sets it again while resync stays true. Text that does not decode is skipped, and an
// event with an empty lsn leaves the position alone.
BatchOutcome read_batch(const std::vector<std::string>& texts, std::string& last_lsn) {
  BatchOutcome out;
  for (const auto& text : texts) {
    auto msg = platform::json::from_str<ServerMsg>(text);
    if (!msg) continue;
    if (msg->type == "ready") {
      if (!msg->lsn.empty()) last_lsn = msg->lsn;
      out.ready = true;
    } else if (msg->type == "resync_required") {
      last_lsn.clear();
      out.resync = true;
    } else if (msg->type == "event") {
      if (!msg->event) continue;
      if (msg->event->event == "REFRESH") {
        last_lsn.clear();
        out.resync = true;
        continue;
      }
      if (!msg->event->lsn.empty()) last_lsn = msg->event->lsn;
      out.events.push_back(std::move(*msg->event));
    }
  }
  return out;
}

Link::Link(LinkStart start, LinkOptions options) : s_(std::move(start)), o_(std::move(options)) {
  if (!o_.gap_clock) o_.gap_clock = s_.clocks.steady;
}

void Link::send(actor::Cmd cmd) const { s_.commands.send(std::move(cmd)); }

SessionEnd Link::lost(bool ready) {
  if (ready) return SessionEnd{SessionEnd::Kind::LostAfterReady, {}};
  return SessionEnd{SessionEnd::Kind::Failed, {"closed before ready", 0}};
}

bool Link::stopping() const { return s_.commands.is_closed() || s_.shutdown.closed() || s_.shutdown.has_changed(); }

Task<void> Link::run(Link link) {
  std::uint32_t attempt = 0;
  const auto& clock = link.s_.clocks.steady;
  for (;;) {
    if (link.stopping()) break;

    // Fetching a token is raced with shutdown so that a slow fetch cannot hold up the stop.
    auto token = link.s_.shared->auth.get(link.s_.emitter->sink());
    auto stop = link.s_.shutdown.changed();
    auto race = std::move(token) || std::move(stop);
    auto first = co_await std::move(race);
    if (first.index() == 1) break;
    auto got = std::move(std::get<0>(first));

    if (got) {
      const std::string used = *got;
      auto end = co_await link.session(used);
      if (end.kind == SessionEnd::Kind::Stop) break;
      if (end.kind == SessionEnd::Kind::LostAfterReady) {
        // This connection got as far as ready, so the next wait starts again from the shortest
        // delay.
        attempt = 0;
      } else {
        // Only a handshake answered 401 means the token itself was refused.
        if (end.failure.http_status == 401) link.s_.shared->auth.invalidate(used);
        platform::log::info(kTarget, "sync[{}]: realtime connect failed: {}", link.s_.shop_id, end.failure.text);
      }
    }
    link.s_.emitter->set_live(false);
    if (link.stopping()) break;

    const auto delay = backoff_delay(attempt, auth::now_ms(*link.s_.clocks.wall));
    // Counted after the delay is taken, so the first retry uses attempt 0; stopping at the maximum
    // keeps it from wrapping back to short delays.
    if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
    auto sleep = clock->sleep_until(clock->now() + delay);
    auto wake = link.s_.wake->notified();
    auto stop_wait = link.s_.shutdown.changed();
    auto race_wait = std::move(sleep) || std::move(wake) || std::move(stop_wait);
    auto waited = co_await std::move(race_wait);
    if (waited.index() == 2) break;
    // A wake ends the wait early and also drops the backoff built up so far.
    if (waited.index() == 1) attempt = 0;
  }
  link.s_.emitter->set_live(false);
}

Task<SessionEnd> Link::session(std::string token) {
  const auto& clock = s_.clocks.steady;
  const auto& t = o_.timings;

  auto opening = realtime::connect(s_.url, std::move(token), o_.connect);
  auto limit = clock->sleep_until(clock->now() + t.connect_timeout);
  auto race = std::move(opening) || std::move(limit);
  auto opened = co_await std::move(race);
  if (opened.index() == 1) co_return SessionEnd{SessionEnd::Kind::Failed, {"connect timed out", 0}};
  auto connected = std::move(std::get<0>(opened));
  if (!connected) co_return SessionEnd{SessionEnd::Kind::Failed, std::move(connected).error()};
  std::unique_ptr<WebSocket> ws = std::move(*connected);

  auto subscribe = ws->send_text(subscribe_message(s_.last_lsn, s_.shop_id));
  auto subscribed = co_await std::move(subscribe);
  if (!subscribed) co_return SessionEnd{SessionEnd::Kind::Failed, std::move(subscribed).error()};

  bool ready = false;
  auto deadline = clock->now() + t.silence;
  for (;;) {
    auto stop = s_.shutdown.changed();
    auto wake = s_.wake->notified();
    auto frame = ws->next();
    auto silence = clock->sleep_until(deadline);
    auto waits = std::move(stop) || std::move(wake) || std::move(frame) || std::move(silence);
    auto first = co_await std::move(waits);
    switch (first.index()) {
      case 0:
        co_await ws->close();
        co_return SessionEnd{SessionEnd::Kind::Stop, {}};
      case 1: {
        auto pinged = co_await ws->ping();
        if (!pinged) co_return lost(ready);
        // The probe can only shorten the wait: with 20 s left and a probe of 5 s it becomes 5 s,
        // with 3 s left it stays 3 s, so repeated wakes cannot postpone the deadline. The next
        // frame restores the full silence period.
        deadline = std::min(deadline, clock->now() + t.probe);
        continue;
      }
      case 3:
        platform::log::info(kTarget, "sync[{}]: realtime silent too long, reconnecting", s_.shop_id);
        co_return lost(ready);
      default: break;
    }
    auto got = std::move(std::get<2>(first));
    deadline = clock->now() + t.silence;
    switch (got.kind) {
      case Frame::Kind::Text: {
        std::vector<std::string> batch{std::move(got.data)};
        const bool ended = co_await collect(*ws, batch);
        // Runs even when the connection has ended, so frames already read still count; ready must
        // be updated before lost looks at it.
        process(batch, ready);
        if (ended) co_return lost(ready);
        break;
      }
      case Frame::Kind::Close:
      case Frame::Kind::Error: co_return lost(ready);
      default: break;  // binary, ping, pong: only the deadline moves
    }
  }
}

// The gap restarts after every frame. A batch ends at batch_limit texts, after a quiet gap, or on
// close or error, and only the last returns true. Other frames are dropped and do not count
// towards the limit.
Task<bool> Link::collect(WebSocket& ws, std::vector<std::string>& batch) {
  const auto& t = o_.timings;
  while (batch.size() < t.batch_limit) {
    auto frame = ws.next();
    auto gap = o_.gap_clock->sleep_until(o_.gap_clock->now() + t.batch_gap);
    auto race = std::move(frame) || std::move(gap);
    auto first = co_await std::move(race);
    if (first.index() == 1) co_return false;
    auto got = std::move(std::get<0>(first));
    if (got.kind == Frame::Kind::Text) batch.push_back(std::move(got.data));
    if (got.kind == Frame::Kind::Close || got.kind == Frame::Kind::Error) co_return true;
  }
  co_return false;
}

// Ingest is sent before CatchUp, so the events go ahead of the catch-up request. read_batch leaves
// the texts intact, which lets the sink receive them before the batch is cleared.
void Link::process(std::vector<std::string>& batch, bool& ready) {
  auto outcome = read_batch(batch, s_.last_lsn);
  if (!outcome.events.empty()) send(actor::Ingest{std::move(outcome.events)});
  if (outcome.ready || outcome.resync) send(actor::CatchUp{});
  if (outcome.ready) s_.emitter->set_live(true);
  s_.emitter->sink()->realtime(s_.shop_id, batch);
  if (outcome.ready) ready = true;
  batch.clear();
}

LinkTask link_task(LinkOptions options) {
  // Options are captured by value and copied into each Link, so the returned task can start
  // several links after the caller's copy is gone.
  return [options](LinkStart start) { return Link::run(Link(std::move(start), options)); };
}

}  // namespace kavdron_sync_core::realtime

namespace kavdron_sync_core {

platform::rt::Task<void> realtime_link(LinkStart start) {
  return realtime::Link::run(realtime::Link(std::move(start), {}));
}

}  // namespace kavdron_sync_core
