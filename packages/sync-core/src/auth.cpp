/*
 * Keeps one access token behind a shared mutex and lets coroutines wait for a usable one. set and
 * invalidate change the token and its version under the exclusive lock, then announce the version
 * on a watch channel after releasing it. get waits on its own copy of that channel's receiver and
 * rechecks the token after a change.
 */
#include "kavdron_sync_core/auth.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>
#include <utility>
#include <variant>

#include "kavdron_sync_core/status.hpp"

namespace kavdron_sync_core::auth {

using namespace boost::asio::experimental::awaitable_operators;

std::uint64_t now_ms(const platform::rt::WallClock& wall) {
  auto since = wall.now().time_since_epoch();
  // A clock set before the epoch gives 0, since a negative count cast to unsigned would become a
  // huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_ms() { return now_ms(*platform::rt::system_clocks().wall); }

namespace {
std::pair<platform::rt::WatchSender<std::uint64_t>, platform::rt::WatchReceiver<std::uint64_t>> make_watch() {
  return platform::rt::watch_channel<std::uint64_t>(0);
}
}  // namespace

Auth::Auth(AuthOptions options) : Auth(std::move(options), make_watch()) {}

Auth::Auth(AuthOptions options, Watch watch)
    : options_(std::move(options)), changes_(std::move(watch.first)), observer_(std::move(watch.second)) {}

void Auth::set(std::optional<Token> token) {
  if (token && token->access_token.empty()) token.reset();
  std::uint64_t v;
  {
    std::unique_lock lock(mu_);
    token_.swap(token);
    v = ++version_;
  }
  changes_.send(v);
}

std::optional<std::string> Auth::usable() const {
  auto now = now_ms(*options_.clocks.wall);
  std::shared_lock lock(mu_);
  if (!token_) return std::nullopt;
  // An expires_at of 0 means no expiry. Otherwise the token counts as expired kExpiryMarginMs
  // early, so it has some life left when it is used.
  if (token_->expires_at != 0 && token_->expires_at <= now + kExpiryMarginMs) return std::nullopt;
  return token_->access_token;
}

platform::rt::Task<SyncResult<std::string>> Auth::get(std::shared_ptr<status::EventSink> sink) const {
  if (auto t = usable()) co_return *t;
  // Observe before asking, so a token handed in right after the request is not missed.
  auto observer = observer_;
  auto clock = options_.clocks.steady;
  // One deadline covers the whole loop, so wakes that bring no usable token don't extend the wait.
  const auto deadline = clock->now() + options_.wait;
  if (sink) sink->auth_needed();
  for (;;) {
    if (auto t = usable()) co_return *t;
    auto change = observer.changed();
    auto timeout = clock->sleep_until(deadline);
    auto race = std::move(change) || std::move(timeout);
    auto first = co_await std::move(race);
    if (first.index() == 1) co_return platform::err(SyncError::no_token());
    if (!std::get<0>(first)) co_return platform::err(SyncError::no_token());
  }
}

void Auth::invalidate(std::string_view access_token) {
  std::uint64_t v;
  {
    std::unique_lock lock(mu_);
    // Comparing the text keeps a late rejection of an old token from dropping a newer one.
    if (!token_ || token_->access_token != access_token) return;
    token_.reset();
    v = ++version_;
  }
  changes_.send(v);
}

}  // namespace kavdron_sync_core::auth
