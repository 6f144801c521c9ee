#pragma once
// The page's access token: held for every task of the running shop, tested for expiry,
// and waited for when the engine has none it can use.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kavdron_sync_core/error.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"

namespace kavdron_sync_core::status {
class EventSink;
}

namespace kavdron_sync_core::auth {

struct Token {
  std::string access_token;  // never empty
  std::uint64_t expires_at = 0;  // ms since the Unix epoch; 0: no known expiry
  bool operator==(const Token&) const = default;
};

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();
std::uint64_t now_ms(const platform::rt::WallClock& wall);

// A token this close to its expiry is no longer handed out.
inline constexpr std::uint64_t kExpiryMarginMs = 60000;
inline constexpr std::chrono::milliseconds kTokenWait{20000};

struct AuthOptions {
  platform::rt::Clocks clocks = platform::rt::system_clocks();
  // How long get() waits for the page to hand in a usable token.
  std::chrono::milliseconds wait = kTokenWait;
};

class Auth {
 public:
  explicit Auth(AuthOptions options = {});
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // Replaces the token (nothing, or an empty access token, clears it) and wakes every waiter.
  void set(std::optional<Token> token);
  // The access token when one is held and expires neither within kExpiryMarginMs nor before.
  std::optional<std::string> usable() const;
  // A usable token at once; otherwise asks the page once through the sink and waits up
  // to the configured time for one (NoToken when none comes).
  platform::rt::Task<SyncResult<std::string>> get(std::shared_ptr<status::EventSink> sink) const;
  // Clears the token only when it is still exactly `access_token`, so a newer one the
  // page supplied meanwhile stays.
  void invalidate(std::string_view access_token);

 private:
  using Watch = std::pair<platform::rt::WatchSender<std::uint64_t>, platform::rt::WatchReceiver<std::uint64_t>>;
  Auth(AuthOptions options, Watch watch);

  AuthOptions options_;
  mutable std::shared_mutex mu_;
  std::optional<Token> token_;
  // Bumped after every replacement; waiters watch it.
  std::uint64_t version_ = 0;
  platform::rt::WatchSender<std::uint64_t> changes_;
  platform::rt::WatchReceiver<std::uint64_t> observer_;
};

}  // namespace kavdron_sync_core::auth
