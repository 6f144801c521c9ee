#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_sync_core/realtime/link.hpp"
#include "kavdron_sync_core/types.hpp"

namespace kavdron_sync_core::realtime {

// The first frame on every connection: compact, keys in this order.
std::string subscribe_message(const std::string& last_lsn, const std::string& shop_id);

// 1 s doubled per attempt up to 30 s, then -20 % to +19.9 % by now_ms, at least 250 ms.
std::chrono::milliseconds backoff_delay(std::uint32_t attempt, std::uint64_t now_ms);

// What one batch of text frames asks for; `last_lsn` moves as the frames say.
struct BatchOutcome {
  std::vector<types::SyncEvent> events;
  bool ready = false;
  bool resync = false;
};
BatchOutcome read_batch(const std::vector<std::string>& texts, std::string& last_lsn);

// How one connection ended.
struct SessionEnd {
  enum class Kind { Stop, LostAfterReady, Failed };
  Kind kind = Kind::Failed;
  platform::ws::Error failure;
};

class Link {
 public:
  Link(LinkStart start, LinkOptions options);

  // The link task: reconnects until the shop's shutdown watch or command queue closes.
  static platform::rt::Task<void> run(Link link);

  // Onto the actor's queue; dropped silently once the queue is closed.
  void send(actor::Cmd cmd) const;
  static SessionEnd lost(bool ready);

 private:
  platform::rt::Task<SessionEnd> session(std::string token);
  platform::rt::Task<bool> collect(platform::ws::WebSocket& ws, std::vector<std::string>& batch);
  void process(std::vector<std::string>& batch, bool& ready);
  bool stopping() const;

  LinkStart s_;
  LinkOptions o_;
};

}  // namespace kavdron_sync_core::realtime
