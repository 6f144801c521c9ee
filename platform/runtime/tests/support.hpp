#pragma once
// Helpers for driving runtime primitives deterministically from tests.
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "platform/runtime/runtime.hpp"

namespace rt_test {

using platform::rt::Task;

// Lets everything already queued on the caller's executor run first. On a strand this means
// tasks spawned there have reached their first suspension.
inline Task<void> yield_now(int times = 2) {
  for (int i = 0; i < times; ++i) {
    auto ex = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
  }
}

// Runs `body(strand)` on a fresh strand and waits for it. Tasks that the body spawns on the
// same strand interleave with it only at suspension points, in posting order.
template <class T>
T on_strand(std::function<Task<T>(boost::asio::any_io_executor)> body) {
  auto strand = platform::rt::detail::new_strand();
  auto h = platform::rt::detail::spawn_on<T>(strand, body(strand));
  if constexpr (std::is_void_v<T>) {
    platform::rt::block_on(h.join());
  } else {
    return *platform::rt::block_on(h.join());
  }
}

// True when `e` is the cancellation error the primitives raise.
inline bool is_aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    return ex.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace rt_test
