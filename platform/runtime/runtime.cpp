#include "platform/runtime/runtime.hpp"

#include <boost/asio/multiple_exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <thread>
#include <vector>

namespace platform::rt {

namespace {

using namespace std::chrono_literals;

// How long process exit waits for threads still busy with a handler or a blocking job
// before it leaves them behind.
constexpr auto kExitGrace = 2s;

thread_local bool t_io_worker = false;

unsigned io_thread_count() { return std::max(4u, std::thread::hardware_concurrency()); }
unsigned blocking_thread_count() { return std::max(8u, std::thread::hardware_concurrency()); }

// The io_context is never destroyed: tasks still suspended at exit would otherwise run their
// destructors against a half torn-down process.
struct IoRuntime {
  boost::asio::io_context* ctx = new boost::asio::io_context();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
      boost::asio::make_work_guard(*ctx);
  std::mutex m;
  std::condition_variable cv;
  unsigned running = 0;
  std::vector<std::thread> threads;

  IoRuntime() {
    unsigned n = io_thread_count();
    running = n;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { work(); });
  }

  void work() {
    t_io_worker = true;
    try {
      ctx->run();
    } catch (...) {
      detail::fatal_exception("an io handler", std::current_exception());
    }
    std::lock_guard lock(m);
    --running;
    cv.notify_all();
  }

  ~IoRuntime() {
    guard.reset();
    ctx->stop();
    bool all_stopped;
    {
      std::unique_lock lock(m);
      // An io worker that ends the process cannot wait for itself.
      unsigned self = t_io_worker ? 1 : 0;
      all_stopped = cv.wait_for(lock, kExitGrace, [&] { return running <= self; });
    }
    for (auto& t : threads) {
      if (all_stopped && t.get_id() != std::this_thread::get_id())
        t.join();
      else
        t.detach();
    }
  }
};

IoRuntime& io_runtime() {
  static IoRuntime rt;
  return rt;
}

// Never destroyed, for the same reason as the io_context: an io worker still running at exit
// may hand it a job after the drain. At exit it stops taking jobs and lets those in flight end.
detail::WorkerPool& blocking_runtime() {
  static detail::WorkerPool* const pool = new detail::WorkerPool(blocking_thread_count(), true);
  static const struct Drain {
    ~Drain() { pool->shut_down(); }
  } drain;
  return *pool;
}

}  // namespace

boost::asio::io_context& io() { return *io_runtime().ctx; }

boost::asio::any_io_executor executor() { return io().get_executor(); }

namespace detail {

WorkerJob::WorkerJob(std::shared_ptr<WorkerState> s) : s_(std::move(s)) {
  std::lock_guard lock(s_->m);
  ++s_->in_flight;
}

WorkerJob::~WorkerJob() {
  std::lock_guard lock(s_->m);
  --s_->in_flight;
  s_->cv.notify_all();
}

struct WorkerPool::Queue {
  // An idle thread, woken by the one job handed to it (or by the stop).
  struct Sleeper {
    std::condition_variable cv;
    bool woken = false;
  };

  std::mutex m;
  std::deque<std::unique_ptr<JobBase>> jobs;
  std::vector<Sleeper*> idle;  // back: went idle last
  bool stopped = false;
  std::vector<std::thread> threads;

  void work() {
    Sleeper me;
    std::unique_lock lock(m);
    for (;;) {
      while (!stopped && jobs.empty()) {
        me.woken = false;
        idle.push_back(&me);
        me.cv.wait(lock, [&] { return me.woken; });
      }
      if (stopped) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job->run();
      job.reset();
      lock.lock();
    }
  }

  // Under m: wakes the thread that went idle last, if one is idle.
  void wake_one() {
    if (idle.empty()) return;
    Sleeper* s = idle.back();
    idle.pop_back();
    s->woken = true;
    s->cv.notify_one();
  }

  void stop() {
    std::lock_guard lock(m);
    stopped = true;
    while (!idle.empty()) wake_one();
  }
};

WorkerPool::WorkerPool(unsigned threads, bool process_wide)
    : threads_(std::max(1u, threads)), process_wide_(process_wide), queue_(new Queue) {
  for (unsigned i = 0; i < threads_; ++i) queue_->threads.emplace_back([q = queue_] { q->work(); });
}

std::size_t WorkerPool::idle() const {
  std::lock_guard lock(queue_->m);
  return queue_->idle.size();
}

void WorkerPool::push(std::unique_ptr<JobBase> job) {
  std::lock_guard lock(queue_->m);
  // A stopped pool keeps what it will never start, to be destroyed with it (or never).
  queue_->jobs.push_back(std::move(job));
  if (!queue_->stopped) queue_->wake_one();
}

void WorkerPool::shut_down() {
  {
    std::lock_guard lock(queue_->m);
    if (queue_->stopped) return;
  }
  queue_->stop();
  {
    std::unique_lock lock(state_->m);
    joined_ = state_->cv.wait_for(lock, kExitGrace, [&] { return state_->in_flight == 0; });
  }
  if (!joined_) return;
  for (auto& t : queue_->threads) t.join();
}

WorkerPool::~WorkerPool() {
  shut_down();
  if (joined_ && !process_wide_) delete queue_;
}

WorkerPool& blocking_pool() { return blocking_runtime(); }

boost::asio::any_io_executor new_strand() { return boost::asio::make_strand(io()); }

bool on_io_worker() { return t_io_worker; }

void fatal_exception(const char* where, std::exception_ptr e) {
  std::string what;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
    what = "an exception of unknown type";
  }
  platform::fatal(std::string("exception escaped ") + where + ": " + what);
}

namespace {
// An aborted task ends with operation_aborted; one aborted inside `a || b` ends with both
// branches' cancellations bundled together.
bool is_cancellation(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    return ex.code() == boost::asio::error::operation_aborted;
  } catch (const boost::asio::multiple_exceptions& ex) {
    return is_cancellation(ex.first_exception());
  } catch (...) {
  }
  return false;
}
}  // namespace

void check_task_exception(std::exception_ptr e, bool abort_requested) {
  if (abort_requested && is_cancellation(e)) return;
  fatal_exception("a spawned task", e);
}

void on_detached_exit(std::exception_ptr e) {
  if (e) fatal_exception("a detached task", e);
}

}  // namespace detail

void spawn_blocking(std::function<void()> f) {
  auto& workers = detail::blocking_pool();
  workers.post([f = std::move(f), state = workers.state()]() mutable {
    detail::WorkerJob job(std::move(state));
    try {
      f();
    } catch (...) {
      detail::fatal_exception("a blocking job", std::current_exception());
    }
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

void spawn_detached(Task<void> t) {
  boost::asio::co_spawn(detail::new_strand(), std::move(t), &detail::on_detached_exit);
}

}  // namespace platform::rt
