#pragma once
// The realtime link of a running shop: one WebSocket to the back end whose change events
// reach the shop's actor in batches, with reconnects, probes and the live flag.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "kavdron_sync_core/manager.hpp"
#include "platform/core/result.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"
#include "platform/websocket/client.hpp"

namespace kavdron_sync_core::realtime {

struct LinkTimings {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds silence{75000};  // longest time without any received frame
  std::chrono::milliseconds probe{10000};    // deadline after a wake-up on an open connection
  std::chrono::milliseconds batch_gap{25};   // longest wait for the next frame of a batch
  std::size_t batch_limit = 200;
};

struct LinkOptions {
  LinkTimings timings;
  platform::ws::ConnectOptions connect;
  // Times the batch gap; the link's own steady clock when null.
  std::shared_ptr<const platform::rt::SteadyClock> gap_clock;
};

// A link factory for SyncEngineOptions::link.
LinkTask link_task(LinkOptions options);

// Opens the realtime WebSocket with the token percent-encoded into the query. The failure
// text never holds the token.
platform::rt::Task<platform::Result<std::unique_ptr<platform::ws::WebSocket>, platform::ws::Error>> connect(
    std::string url, std::string token, platform::ws::ConnectOptions options = {});

}  // namespace kavdron_sync_core::realtime
