#pragma once
// Asynchronous connection pool over one SQLite file: bounded size, FIFO waiters,
// idle and lifetime limits, close that drains busy connections as they come back.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {

struct PoolOptions {
  std::filesystem::path path;
  bool create_if_missing = true;
  std::size_t max_connections = 6;
  std::chrono::milliseconds acquire_timeout{30000};
  std::chrono::milliseconds idle_timeout{600000};
  std::chrono::milliseconds max_lifetime{1800000};
  std::chrono::milliseconds busy_timeout{5000};
  bool test_before_acquire = true;
  // Times the limits above and the wait for a connection.
  std::shared_ptr<const rt::SteadyClock> clock = rt::system_clocks().steady;
  // Run as one batch "PRAGMA k = v; ..." on every new connection, in this order.
  std::vector<std::pair<std::string, std::string>> pragmas;
};

class Pool;

// A connection lent by a pool; gives itself back on destruction. A connection given
// back inside an open transaction is rolled back (or discarded when that fails).
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  bool empty() const { return conn_ == nullptr; }
  Connection& get() const { return *conn_; }
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

  // Gives the connection back now (runs the same steps as the destructor).
  void release();
  // Closes the connection instead of giving it back (e.g. after it misbehaved).
  void discard();

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point created_{};
  bool stale_ = false;  // idle or lifetime limit passed while it sat idle: replace before use
};

namespace detail {
template <class T>
struct PoolRunValue;
template <class R>
struct PoolRunValue<Result<R, Error>> {
  using type = R;
};
}  // namespace detail

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool and takes one connection at once, so the file is created and the
  // pragmas run (a file that cannot be opened fails here), then puts it back.
  static rt::Task<Result<std::shared_ptr<Pool>, Error>> open(PoolOptions options);

  // Waiters are served in arrival order; PoolTimedOut after acquire_timeout, PoolClosed
  // once close() has been called. Opening and testing run on the blocking pool.
  rt::Task<Result<PooledConnection, Error>> acquire();

  // Acquires a connection and runs f(Connection&) -> Result<R, Error> on the blocking
  // pool; the connection is readied (tested, replaced or opened) and given back on that
  // same thread, so a call costs one trip to the blocking pool.
  template <class F>
  auto run(F f) -> rt::Task<Result<typename detail::PoolRunValue<std::invoke_result_t<F&, Connection&>>::type, Error>> {
    using R = std::invoke_result_t<F&, Connection&>;
    auto slot = co_await acquire_slot();
    if (!slot) co_return err(std::move(slot).error());
    PooledConnection held = std::move(slot).value();
    co_return co_await rt::blocking([&held, &f, this]() -> R { return use_slot(held, f); });
  }

  // The same on the calling thread (which may block) when a connection can be lent without
  // waiting; none when callers are queued or every connection is lent, and the caller then
  // awaits run() instead. A closed pool answers PoolClosed.
  template <class F>
  auto run_here(F f)
      -> std::optional<Result<typename detail::PoolRunValue<std::invoke_result_t<F&, Connection&>>::type, Error>> {
    auto slot = take_slot_now();
    if (!slot) return std::nullopt;
    if (!*slot) return err(std::move(*slot).error());
    PooledConnection held = std::move(*slot).value();
    return use_slot(held, f);
  }

  // Hands out nothing more (waiters fail with PoolClosed), closes idle connections now
  // and busy ones as they come back. Closing may block briefly (checkpoint of the log).
  void close();
  bool is_closed() const;

  std::size_t size() const;  // open connections, idle or lent
  std::size_t idle() const;
  std::size_t waiting() const;  // callers queued for a connection
  const PoolOptions& options() const { return options_; }

  struct State;  // defined in pool.cpp
  explicit Pool(PoolOptions options);
  ~Pool();

 private:
  friend class PooledConnection;
  // A lent slot: a connection to test or replace, or none yet (to be opened). No blocking work.
  rt::Task<Result<PooledConnection, Error>> acquire_slot();
  // The slot acquire_slot lends without waiting; none when it would wait.
  std::optional<Result<PooledConnection, Error>> take_slot_now();
  // Under the state's lock, on an open pool: an idle connection or a free place, when no
  // caller is queued.
  std::optional<PooledConnection> lend_locked();
  // Blocking: readies the slot, runs f on its connection and gives it back.
  template <class F>
  std::invoke_result_t<F&, Connection&> use_slot(PooledConnection& held, F& f) {
    if (auto ready = ready_slot(held); !ready) return err(std::move(ready).error());
    auto out = f(*held);
    held.release();
    return out;
  }
  // Blocking: closes expired idle connections, then tests, replaces or opens the slot's connection.
  Result<void, Error> ready_slot(PooledConnection& slot);
  void give_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created);
  void release_slot();
  // While connections sit idle, one task sleeps until the first of them passes its idle or
  // lifetime limit and closes those that have, so a pool that goes quiet after a burst does
  // not keep its connections open for good. It holds the pool only while it works.
  static rt::Task<void> reap_idle(std::weak_ptr<Pool> weak);
  void close_expired_idle();

  PoolOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace platform::sqlite
