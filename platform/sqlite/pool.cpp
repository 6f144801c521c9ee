/*
 * Lends SQLite connections to coroutines and blocking callers, up to a fixed number of places. A
 * caller first gets a slot under the state's mutex: an idle connection, a free place with no
 * connection yet, or a spot in the queue. ready_slot() then does the blocking work of testing,
 * replacing or opening the connection. When the PooledConnection is released, its connection goes
 * to the oldest waiter, back to the idle list, or is closed. Connections are closed and grants
 * sent with the mutex released, since closing can be slow and a refused grant locks the mutex
 * again.
 */
#include "platform/sqlite/pool.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>

#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <variant>

namespace platform::sqlite {

using Clock = std::chrono::steady_clock;

namespace {

struct Idle {
  std::unique_ptr<Connection> conn;
  Clock::time_point created;
  Clock::time_point since;
};

// Shared by the queue and the waiting coroutine. Whoever unlinks the entry clears queued under the
// lock and takes the sender; after that pos no longer points at anything and must not be used.
struct WaitEntry {
  std::optional<rt::OneshotSender<PooledConnection>> tx;
  std::list<std::shared_ptr<WaitEntry>>::iterator pos;
  bool queued = true;
};

// A grant decided under the pool's lock and sent after it is released (a refused grant
// gives itself back, which takes the lock again).
struct Grant {
  rt::OneshotSender<PooledConnection> tx;
  PooledConnection slot;
};

void send_all(std::vector<Grant>& grants) {
  for (auto& g : grants) g.tx.send(std::move(g.slot));
  grants.clear();
}

bool expired(const PoolOptions& o, Clock::time_point now, Clock::time_point created, Clock::time_point since) {
  return now - since >= o.idle_timeout || now - created >= o.max_lifetime;
}

// The first moment at which expired() turns true. With the default limits, a connection made 25
// minutes ago and idle for 2 has 8 minutes of idle time but 5 of lifetime left, so it expires in
// 5.
Clock::time_point expiry(const PoolOptions& o, const Idle& idle) {
  return std::min(idle.since + o.idle_timeout, idle.created + o.max_lifetime);
}

}  // namespace

// Everything here is guarded by m. Each place counted in size belongs to an idle entry or to a
// PooledConnection that still has its pool pointer, and it must be given up exactly once.
struct Pool::State {
  std::mutex m;
  bool closed = false;
  bool reaping = false;     // reap_idle is running
  std::size_t size = 0;     // open or being opened, idle or lent
  std::vector<Idle> idle;   // back = most recently given back
  std::list<std::shared_ptr<WaitEntry>> waiters;

  // Moves the idle connections past a limit at `now` into `out` (closed by the caller, unlocked).
  void take_expired(const PoolOptions& o, Clock::time_point now, std::vector<Idle>& out) {
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(o, now, it->created, it->since)) {
        out.push_back(std::move(*it));
        it = idle.erase(it);
        --size;
      } else {
        ++it;
      }
    }
  }

  // Unlinks the oldest waiter; its sender is taken out for the caller to use unlocked.
  rt::OneshotSender<PooledConnection> pop_waiter() {
    // The caller holds the lock and has checked that the queue is not empty.
    auto w = waiters.front();
    waiters.pop_front();
    w->queued = false;
    auto tx = std::move(*w->tx);
    w->tx.reset();
    return tx;
  }
};

// ---- PooledConnection ----

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), created_(other.created_), stale_(other.stale_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // Gives back what this object already holds; overwriting it would lose a place from the pool's
    // count.
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    created_ = other.created_;
    stale_ = other.stale_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
  if (!pool_) return;
  // Moving the pointer out makes a second release() do nothing, and the local copy keeps the pool
  // alive until the connection is back.
  auto pool = std::move(pool_);
  if (conn_) {
    pool->give_back(std::move(conn_), created_);
  } else {
    pool->release_slot();
  }
}

void PooledConnection::discard() {
  if (!pool_) return;
  // Closed before the place is freed, so a waiter that is granted the place opens its connection
  // after this one is gone.
  conn_.reset();
  release();
}

// ---- Pool ----

Pool::Pool(PoolOptions options) : options_(std::move(options)), state_(std::make_unique<State>()) {}

// Defined here because State is incomplete in the header.
Pool::~Pool() = default;

rt::Task<Result<std::shared_ptr<Pool>, Error>> Pool::open(PoolOptions options) {
  auto pool = std::make_shared<Pool>(std::move(options));
  auto first = co_await pool->acquire();
  if (!first) co_return err(std::move(first).error());
  first->release();
  co_return pool;
}

rt::Task<Result<PooledConnection, Error>> Pool::acquire() {
  auto slot = co_await acquire_slot();
  if (!slot) co_return err(std::move(slot).error());
  PooledConnection held = std::move(slot).value();
  auto ready = co_await rt::blocking([this, &held] { return ready_slot(held); });
  // On failure held is destroyed with no connection in it, which frees its place through
  // release_slot().
  if (!ready) co_return err(std::move(ready).error());
  co_return std::move(held);
}

std::optional<PooledConnection> Pool::lend_locked() {
  auto& st = *state_;
  // A newcomer must not overtake callers already queued, even if something is free.
  if (!st.waiters.empty()) return std::nullopt;
  if (!st.idle.empty()) {
    // Taking the most recently used connection lets the others age towards their idle limit after
    // a burst.
    Idle idle = std::move(st.idle.back());
    st.idle.pop_back();
    PooledConnection slot(shared_from_this(), std::move(idle.conn), idle.created);
    // Only marked here: replacing it means closing a file, which must not happen under the lock.
    // ready_slot() acts on the mark.
    slot.stale_ = expired(options_, options_.clock->now(), idle.created, idle.since);
    return slot;
  }
  if (st.size < options_.max_connections) {
    // The place is counted before the connection is opened, so that concurrent callers cannot
    // together open more than max_connections.
    ++st.size;
    return PooledConnection(shared_from_this(), nullptr, {});
  }
  return std::nullopt;
}

std::optional<Result<PooledConnection, Error>> Pool::take_slot_now() {
  std::lock_guard lock(state_->m);
  if (state_->closed) return err(Error::pool_closed());
  if (auto slot = lend_locked()) return std::move(*slot);
  return std::nullopt;
}

rt::Task<Result<PooledConnection, Error>> Pool::acquire_slot() {
  using namespace boost::asio::experimental::awaitable_operators;
  auto self = shared_from_this();  // the pool outlives the wait
  auto& st = *state_;
  const auto deadline = options_.clock->now() + options_.acquire_timeout;
  std::shared_ptr<WaitEntry> entry;
  std::optional<rt::OneshotReceiver<PooledConnection>> rx;
  {
    // Trying to lend and joining the queue happen under one lock. Otherwise a connection given
    // back between the two would go idle while this caller waits for it.
    std::lock_guard lock(st.m);
    if (st.closed) co_return err(Error::pool_closed());
    if (auto slot = lend_locked()) co_return std::move(*slot);
    auto [tx, r] = rt::oneshot<PooledConnection>();
    entry = std::make_shared<WaitEntry>();
    entry->tx.emplace(std::move(tx));
    st.waiters.push_back(entry);
    entry->pos = std::prev(st.waiters.end());
    rx.emplace(std::move(r));
  }

  // Leaves the queue however the wait ends (served, timed out, or the task cancelled).
  struct Unqueue {
    State& st;
    std::shared_ptr<WaitEntry>& entry;
    // true when this call took the entry out, i.e. nobody had served it yet
    bool now() {
      std::optional<rt::OneshotSender<PooledConnection>> tx;  // dropped unlocked
      std::lock_guard lock(st.m);
      if (!entry->queued) return false;
      st.waiters.erase(entry->pos);
      entry->queued = false;
      tx.swap(entry->tx);
      return true;
    }
    ~Unqueue() { now(); }
  } unqueue{st, entry};

  std::optional<PooledConnection> got;
  std::variant<std::optional<PooledConnection>, std::monostate> first;
  try {
    // Whichever ends first decides the index: 0 for the receiver, 1 for the deadline.
    first = co_await (rx->recv() || options_.clock->sleep_until(deadline));
  } catch (const boost::asio::multiple_exceptions&) {
    // Both branches end when the task itself is cancelled; report it as the one cancellation.
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  if (first.index() == 0) {
    got = std::move(std::get<0>(first));
  } else {
    // False means that a grant or close() has already taken the sender. The second recv() then
    // yields the connection, or nothing if the pool was closed; giving up here instead would waste
    // a connection already assigned to this caller.
    if (unqueue.now()) co_return err(Error::pool_timed_out());
    got = co_await rx->recv();  // served just as the time ran out: the grant is on its way
  }
  if (!got || is_closed()) co_return err(Error::pool_closed());  // a late grant goes back with `got`
  co_return std::move(*got);
}

Result<void, Error> Pool::ready_slot(PooledConnection& slot) {
  auto& st = *state_;
  const auto now = options_.clock->now();
  std::vector<Idle> expired_idle;
  std::vector<Grant> grants;
  {
    std::lock_guard lock(st.m);
    // Each caller that readies a slot also clears out idle connections past their limits; the
    // places this frees may go to waiters, who open their own connections.
    st.take_expired(options_, now, expired_idle);
    while (!st.closed && !st.waiters.empty() && st.size < options_.max_connections) {
      ++st.size;
      grants.push_back({st.pop_waiter(), PooledConnection(shared_from_this(), nullptr, {})});
    }
  }
  expired_idle.clear();
  send_all(grants);

  if (slot.conn_ && slot.stale_) slot.conn_.reset();
  slot.stale_ = false;
  if (slot.conn_ && options_.test_before_acquire) {
    // A connection still inside a transaction or failing a trivial query is dropped and replaced
    // below. The slot keeps its place, so size does not change.
    if (!slot.conn_->autocommit() || !slot.conn_->exec("SELECT 1")) slot.conn_.reset();
  }
  if (slot.conn_) return {};

  auto conn = Connection::open(options_.path, {.create_if_missing = options_.create_if_missing,
                                               .busy_timeout = options_.busy_timeout,
                                               .one_thread_at_a_time = true});
  if (!conn) return err(std::move(conn).error());
  if (!options_.pragmas.empty()) {
    std::string batch;
    for (const auto& [key, value] : options_.pragmas) batch += "PRAGMA " + key + " = " + value + "; ";
    if (auto r = conn->exec(batch); !r) return r;
  }
  // Reading the schema now makes a file that is not a database fail here, and attaches the
  // write-ahead log while the connection is open.
  if (auto r = conn->exec("SELECT 1 FROM sqlite_master LIMIT 1"); !r) return r;
  // Stored only after every step has succeeded. An earlier return closes the new connection and
  // leaves the slot empty.
  slot.conn_ = std::make_unique<Connection>(std::move(conn).value());
  slot.created_ = options_.clock->now();
  return {};
}

void Pool::give_back(std::unique_ptr<Connection> conn, Clock::time_point created) {
  // Whatever the borrower left open must not reach the next one.
  if (!conn->autocommit()) (void)conn->exec("ROLLBACK");
  const auto now = options_.clock->now();
  // Still being in a transaction here means the rollback failed, so the connection cannot be
  // reused.
  bool close_it = !conn->autocommit() || now - created >= options_.max_lifetime;
  auto& st = *state_;
  std::vector<Grant> grants;
  bool start_reaper = false;
  {
    std::lock_guard lock(st.m);
    if (st.closed || close_it) {
      --st.size;
      close_it = true;
      if (!st.closed && !st.waiters.empty()) {
        // The place just freed passes straight to the waiter, so size ends where it began; the
        // waiter gets no connection and opens its own.
        ++st.size;
        grants.push_back({st.pop_waiter(), PooledConnection(shared_from_this(), nullptr, {})});
      }
    } else if (!st.waiters.empty()) {
      // Handed over without going idle. The creation time goes along, so the lifetime limit keeps
      // running across borrowers.
      grants.push_back({st.pop_waiter(), PooledConnection(shared_from_this(), std::move(conn), created)});
    } else {
      st.idle.push_back({std::move(conn), created, now});
      // exchange returns the old value, so a reaper is started only if none was running.
      start_reaper = !std::exchange(st.reaping, true);
    }
  }
  // Closed before the grants go out, so the waiter opens its replacement after this connection is
  // gone.
  if (close_it) conn.reset();
  send_all(grants);
  if (start_reaper) rt::spawn_detached(reap_idle(weak_from_this()));
}

rt::Task<void> Pool::reap_idle(std::weak_ptr<Pool> weak) {
  try {
    for (;;) {
      std::shared_ptr<const rt::SteadyClock> clock;
      Clock::time_point next;
      {
        auto self = weak.lock();
        if (!self) co_return;
        auto& st = *self->state_;
        std::lock_guard lock(st.m);
        if (st.closed || st.idle.empty()) {
          // Cleared under the same lock that give_back() sets it under: either this task sees the
          // new idle connection, or give_back() sees false and starts another task.
          st.reaping = false;
          co_return;
        }
        next = expiry(self->options_, st.idle.front());
        // The front entry has been idle longest, but a later one may be older and reach its
        // lifetime limit first, so all are compared.
        for (const Idle& i : st.idle) next = std::min(next, expiry(self->options_, i));
        clock = self->options_.clock;
      }
      // Neither the lock nor a reference to the pool is held while sleeping, so the pool can be
      // destroyed meanwhile; the weak pointer is therefore locked again afterwards.
      co_await clock->sleep_until(next);
      auto self = weak.lock();
      if (!self) co_return;
      // Closing a connection may checkpoint the log: off the runtime's workers.
      auto sweep = rt::blocking([self] { self->close_expired_idle(); });
      co_await std::move(sweep);
    }
  } catch (...) {
    // The runtime is stopping: the pool closes its connections with itself.
  }
}

void Pool::close_expired_idle() {
  auto& st = *state_;
  const auto now = options_.clock->now();
  // Declared outside the locked block, so the connections are closed when the function returns,
  // after the mutex is released.
  std::vector<Idle> expired_idle;
  {
    std::lock_guard lock(st.m);
    st.take_expired(options_, now, expired_idle);
  }
}

void Pool::release_slot() {
  auto& st = *state_;
  std::vector<Grant> grants;
  {
    std::lock_guard lock(st.m);
    // Frees a place that has no connection. If someone is queued the place is taken again at once
    // on their behalf, unless the pool is closed.
    --st.size;
    if (!st.closed && !st.waiters.empty() && st.size < options_.max_connections) {
      ++st.size;
      grants.push_back({st.pop_waiter(), PooledConnection(shared_from_this(), nullptr, {})});
    }
  }
  send_all(grants);
}

void Pool::close() {
  auto& st = *state_;
  std::vector<Idle> idle;
  std::vector<rt::OneshotSender<PooledConnection>> senders;
  {
    std::lock_guard lock(st.m);
    st.closed = true;
    idle.swap(st.idle);
    // Lent connections stay counted until they come back: with 6 open and 2 idle, size drops to 4
    // here and give_back() takes off the rest one by one.
    st.size -= idle.size();
    while (!st.waiters.empty()) senders.push_back(st.pop_waiter());
  }
  idle.clear();     // closes them
  senders.clear();  // each waiter wakes with nothing and answers PoolClosed
}

bool Pool::is_closed() const {
  std::lock_guard lock(state_->m);
  return state_->closed;
}

std::size_t Pool::size() const {
  std::lock_guard lock(state_->m);
  return state_->size;
}

std::size_t Pool::idle() const {
  std::lock_guard lock(state_->m);
  return state_->idle.size();
}

std::size_t Pool::waiting() const {
  std::lock_guard lock(state_->m);
  return state_->waiters.size();
}

}  // namespace platform::sqlite
