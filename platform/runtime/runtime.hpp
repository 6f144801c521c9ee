#pragma once
// The process-wide asynchronous runtime: one io_context run by worker threads, a separate
// pool for blocking work, and the ways to start and wait for tasks.
//
// Every task started here (spawn, spawn_detached, block_on) runs on its own strand of io(),
// so a task and the branches it races with `||` never run on two threads at once.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/core/fatal.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/task.hpp"

namespace platform::rt {

// Created on first use; its worker threads stop and are joined at process exit.
boost::asio::io_context& io();
boost::asio::any_io_executor executor();

namespace detail {

// What a pool's jobs share with it: the count of jobs running. Jobs hold it, so a job that
// ends after its pool was left behind touches nothing freed.
struct WorkerState {
  std::mutex m;
  std::condition_variable cv;
  unsigned in_flight = 0;
};

// Counts one job in flight for as long as it lives.
class WorkerJob {
 public:
  explicit WorkerJob(std::shared_ptr<WorkerState> s);
  ~WorkerJob();
  WorkerJob(const WorkerJob&) = delete;
  WorkerJob& operator=(const WorkerJob&) = delete;

 private:
  std::shared_ptr<WorkerState> s_;
};

// Threads for calls that block; jobs start in the order they were posted, each on the thread
// that went idle last, so a run of short jobs one after another (a till's database calls)
// stays on one thread with warm caches instead of going round every thread. Destruction waits
// a little for running jobs, then leaves the threads behind if one is still running: a hung
// call cannot be joined. A process-wide pool keeps the jobs it never started (and the
// coroutines waiting on them) undestroyed, as the io_context does.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads, bool process_wide = false);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs f() on one of the threads; f may be move-only. Nothing runs once destruction began.
  template <class F>
  void post(F f) {
    push(std::make_unique<Job<F>>(std::move(f)));
  }
  const std::shared_ptr<WorkerState>& state() const { return state_; }
  unsigned threads() const { return threads_; }
  // Threads waiting for a job.
  std::size_t idle() const;
  // Stops taking jobs (later ones are kept, never run), waits a moment for those in flight and
  // joins the threads once they all ended. The destructor does this; a pool that is never
  // destroyed calls it at exit.
  void shut_down();

  struct JobBase {
    virtual ~JobBase() = default;
    virtual void run() = 0;
  };
  struct Queue;  // runtime.cpp

 private:
  template <class F>
  struct Job final : JobBase {
    explicit Job(F fn) : f(std::move(fn)) {}
    void run() override { f(); }
    F f;
  };
  void push(std::unique_ptr<JobBase> job);

  unsigned threads_;
  bool process_wide_;
  Queue* queue_;  // left alive with its threads when they cannot be joined
  bool joined_ = false;
  std::shared_ptr<WorkerState> state_ = std::make_shared<WorkerState>();
};

WorkerPool& blocking_pool();
// A fresh strand of io() for one task.
boost::asio::any_io_executor new_strand();
bool on_io_worker();
// An exception that left a task or a job: ends the process (platform::fatal).
[[noreturn]] void fatal_exception(const char* where, std::exception_ptr e);
void on_detached_exit(std::exception_ptr e);

template <class T>
Task<void> run_task(std::shared_ptr<TaskState<T>> st, Task<T> t) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(t);
    std::lock_guard lock(st->m);
    st->result.emplace();
  } else {
    auto v = co_await std::move(t);
    std::lock_guard lock(st->m);
    st->result.emplace(std::move(v));
  }
}

// Starts `t` on `ex` (which should be a strand: the abort signal is emitted there).
template <class T>
JoinHandle<T> spawn_on(boost::asio::any_io_executor ex, Task<T> t) {
  auto st = std::make_shared<TaskState<T>>(ex);
  auto slot = st->signal.slot();
  boost::asio::co_spawn(
      ex, run_task<T>(st, std::move(t)),
      boost::asio::bind_cancellation_slot(slot, [st](std::exception_ptr e) { st->finish(e); }));
  return JoinHandle<T>(std::move(st));
}

template <class T, class Slot>
Task<void> store_result(Task<T> t, std::optional<Slot>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(t);
    out.emplace();
  } else {
    out.emplace(co_await std::move(t));
  }
}

}  // namespace detail

namespace detail {

// Runs f() on `workers` and resumes the caller on its own executor with f's result. The pool
// must be alive when the call is first awaited.
template <class F>
auto run_on(WorkerPool& workers, F f) -> Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
  using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
  using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto init = [fn = std::move(f), &workers](auto handler) mutable {
        auto ex = boost::asio::get_associated_executor(handler);
        workers.post([job_fn = std::move(fn), handler = std::move(handler), ex = std::move(ex),
                      state = workers.state()]() mutable {
          std::exception_ptr e;
          std::optional<Slot> v;
          {
            WorkerJob job(std::move(state));
            try {
              if constexpr (std::is_void_v<R>) {
                job_fn();
                v.emplace();
              } else {
                v.emplace(job_fn());
              }
            } catch (...) {
              e = std::current_exception();
            }
          }
          boost::asio::post(ex, [handler = std::move(handler), e, v = std::move(v)]() mutable {
            std::move(handler)(e, std::move(v));
          });
        });
  };
  auto r = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, std::optional<Slot>)>(
      std::move(init), boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*r);
}

}  // namespace detail

// Runs f() on the blocking pool and resumes the caller on its own executor with f's result;
// an exception thrown by f is rethrown here. f itself cannot be interrupted: an abort takes
// effect at the caller's next suspension after f returns. Device I/O goes to
// device_blocking() instead.
template <class F>
auto blocking(F f) -> Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
  return detail::run_on(detail::blocking_pool(), std::move(f));
}

// Fire-and-forget on the blocking pool. An exception escaping f is a broken invariant.
void spawn_blocking(std::function<void()> f);

Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Starts t on its own strand; an exception escaping it is logged and ends the process.
void spawn_detached(Task<void> t);

template <class T>
JoinHandle<T> spawn(Task<T> t) {
  return detail::spawn_on<T>(detail::new_strand(), std::move(t));
}

// Runs t on io() and waits for it from a thread that is not an io worker (the UI thread,
// main, tests); exceptions from t are rethrown. Calling it on an io worker would deadlock
// the runtime and ends the process.
template <class T>
T block_on(Task<T> t) {
  if (detail::on_io_worker()) platform::fatal("block_on called on an io worker thread");
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr e;
  };
  auto done = std::make_shared<Done>();
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> out;
  boost::asio::co_spawn(detail::new_strand(), detail::store_result(std::move(t), out),
                        [done](std::exception_ptr e) {
    std::lock_guard lock(done->m);
    done->e = e;
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->m);
  done->cv.wait(lock, [&] { return done->done; });
  if (done->e) std::rethrow_exception(done->e);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

}  // namespace platform::rt
