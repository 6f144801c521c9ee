/*
 * Waits for whichever comes first, a command or a change of the shutdown flag, and turns both into
 * one optional result.
 */
#include "kavdron_sync_core/actor/cmd.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace kavdron_sync_core::actor {

using namespace boost::asio::experimental::awaitable_operators;

platform::rt::Task<std::optional<Cmd>> next_or_stop(platform::rt::Receiver<Cmd>& commands,
                                                    platform::rt::WatchReceiver<bool>& shutdown) {
  auto next = commands.recv();
  auto stop = shutdown.changed();
  // A receive that loses the race takes nothing from the queue.
  auto race = std::move(next) || std::move(stop);
  auto first = co_await std::move(race);
  // A shutdown change gives the same empty result as a receive that yields no command.
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace kavdron_sync_core::actor
