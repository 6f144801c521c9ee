/*
 * Drives curl's multi interface from one Asio strand. Through on_socket and on_timer curl names
 * the descriptors and the timeout it waits for; these become Asio waits, and one that fires goes
 * through action back into curl, after which collect_done finishes the transfers that ended.
 * submit and the free cancel may run elsewhere and post their work to the strand, so the tables
 * need no lock. A transfer leaves through finish, abandon or a failed add, which hand its outcome
 * to the completion. After release, the departure of the last transfer lets maybe_close shut curl
 * down.
 */
#include "platform/http/detail/multi.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "platform/core/fatal.hpp"
#include "platform/http/detail/transfer.hpp"
#include "platform/log/log.hpp"

namespace asio = boost::asio;

namespace platform::http::detail {

// Shared between the sockets_ table and the pending wait handlers, so a handler that runs after
// the entry was removed still has a valid object and sees closed set.
struct Multi::Socket {
  Socket(curl_socket_t f, asio::posix::stream_descriptor d, bool o) : fd(f), desc(std::move(d)), owned(o) {}
  curl_socket_t fd;  // curl's number for it
  asio::posix::stream_descriptor desc;
  // Sockets we opened for curl are closed through on_close; others (the
  // resolver's wake-up pipe) are watched through a duplicate of our own.
  bool owned;
  // The CURL_POLL_ bits curl last asked for. reading and writing mark a wait already pending,
  // which keeps it to one per direction.
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool closed = false;
};

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      platform::fatal("curl_global_init failed");
    }
  });
}

// Starts at 1 because 0 stands for "no id yet" in the cancellation cell, and cancel ignores it.
std::atomic<std::uint64_t> next_id{1};

// Set up before main: OpenSSL then registers its exit-time cleanup ahead of the
// runtime's, so the runtime's threads end (freeing their TLS state) before it runs.
const bool curl_ready = (global_init(), true);

}  // namespace

Multi::Multi(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(executor)), options_(std::move(options)), timer_(strand_) {
  // A Multi built by another file's static initialiser may come before curl_ready; call_once makes
  // the repeated call harmless.
  global_init();
  multi_ = curl_multi_init();
  if (!multi_) {
    platform::fatal("curl_multi_init failed");
  }
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Multi::~Multi() {
  // Nothing else refers to us any more, so no handler can run concurrently.
  // Transfers still here belong to an executor that is going away (its
  // handlers were dropped): there is nobody left to resume.
  for (auto& [id, t] : transfers_) curl_multi_remove_handle(multi_, t->easy);
  transfers_.clear();
  released_ = true;
  maybe_close();
}

void Multi::add(std::unique_ptr<Transfer> transfer) {
  if (closed_) {
    platform::fatal("request submitted to a client that is gone");
  }
  Transfer& t = *transfer;
  curl_easy_setopt(t.easy, CURLOPT_OPENSOCKETFUNCTION, &Multi::on_open);
  curl_easy_setopt(t.easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(t.easy, CURLOPT_CLOSESOCKETFUNCTION, &Multi::on_close);
  curl_easy_setopt(t.easy, CURLOPT_CLOSESOCKETDATA, this);
  t.last_activity = std::chrono::steady_clock::now();
  const auto id = t.id;
  // The table owns the transfer from here on; t stays valid because only the pointer moves.
  transfers_.emplace(id, std::move(transfer));
  if (options_.read_timeout) {
    read_timers_.emplace(id, std::make_unique<asio::steady_timer>(strand_));
    watch_reads(id, t.last_activity + *options_.read_timeout);
  }
  // Adding the handle makes curl ask for a timeout through on_timer, and that first timeout starts
  // the transfer.
  if (CURLMcode mc = curl_multi_add_handle(multi_, t.easy); mc != CURLM_OK) {
    read_timers_.erase(id);
    auto node = transfers_.extract(id);
    node.mapped()->completion->complete(
        err(Error{Error::Kind::Transport, std::string("request failed: ") + curl_multi_strerror(mc), 0}));
    maybe_close();
  }
}

void Multi::cancel(std::uint64_t id) {
  auto it = transfers_.find(id);
  // Not an error: the transfer may have finished before the posted cancel ran, or prepare may have
  // refused it.
  if (it == transfers_.end()) return;
  abandon(*it->second, Error{Error::Kind::Cancelled, "request cancelled", 0});
  maybe_close();
}

void Multi::abandon(Transfer& transfer, Error error) {
  read_timers_.erase(transfer.id);
  auto node = transfers_.extract(transfer.id);
  curl_multi_remove_handle(multi_, transfer.easy);
  // Taken out first because the reset below destroys the object that transfer refers to. The
  // handle must also have left the multi before it is freed.
  auto completion = std::move(transfer.completion);
  node.mapped().reset();  // the easy handle goes, and with it any half-done connection
  completion->complete(err(std::move(error)));
}

void Multi::watch_reads(std::uint64_t id, std::chrono::steady_clock::time_point at) {
  auto& timer = *read_timers_.at(id);
  timer.expires_at(at);
  // Erasing the timer aborts this wait. If the handler was already queued as a success,
  // read_timed_out finds no such id and does nothing.
  timer.async_wait(asio::bind_executor(strand_, [me = shared_from_this(), id](boost::system::error_code ec) {
    if (!ec) me->read_timed_out(id);
  }));
}

void Multi::read_timed_out(std::uint64_t id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return;
  Transfer& t = *it->second;
  const auto limit = *options_.read_timeout;
  // The timer is not moved on every piece of data. With a 1000 ms limit and last activity at 700
  // ms, the wait ending at 1000 finds due at 1700 and waits again until then.
  const auto due = t.last_activity + limit;
  if (std::chrono::steady_clock::now() < due) return watch_reads(id, due);  // data came meanwhile
  Error e{Error::Kind::Timeout,
          fmt::format("read timed out: no data for {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()),
          t.head_sent ? t.head.status : t.final_seen ? t.block_status : 0};
  abandon(t, std::move(e));
  maybe_close();
}

void Multi::release() {
  released_ = true;
  maybe_close();
}

void Multi::maybe_close() {
  if (!released_ || closed_ || !transfers_.empty()) return;
  // Set before the cleanup, so that curl's callbacks during it start no new waits and handlers
  // still queued turn back in action.
  closed_ = true;
  timer_.cancel();
  read_timers_.clear();
  // Must come before the socket table is emptied, because on_close looks its entries up there.
  curl_multi_cleanup(multi_);  // closes pooled connections through on_close
  multi_ = nullptr;
  for (auto& [fd, s] : sockets_) {
    s->closed = true;
    if (s->owned) s->desc.release();
    else s->desc.close();
  }
  sockets_.clear();
}

void Multi::action(curl_socket_t fd, int flags) {
  // Timer and socket handlers can arrive after closing, when multi_ is null.
  if (closed_) return;
  int running = 0;
  curl_multi_socket_action(multi_, fd, flags, &running);
  collect_done();
}

void Multi::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // Both fields are copied before finish, since removing the handle from the multi invalidates
    // msg.
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    finish(*t, code);
  }
  maybe_close();
}

void Multi::finish(Transfer& transfer, CURLcode code) {
  read_timers_.erase(transfer.id);
  auto node = transfers_.extract(transfer.id);
  // Worked out while the transfer and its handle still exist; the reset below frees them.
  Outcome outcome = transfer.outcome(code);
  curl_multi_remove_handle(multi_, transfer.easy);
  auto completion = std::move(transfer.completion);
  node.mapped().reset();
  completion->complete(std::move(outcome));
}

// --- curl callbacks (all run inside curl calls made on the strand) ---

curl_socket_t Multi::on_open(void* userp, curlsocktype, curl_sockaddr* address) {
  auto* self = static_cast<Multi*>(userp);
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (self->sockets_.count(fd)) self->forget(fd);  // a stale entry whose number was reused
  boost::system::error_code ec;
  asio::posix::stream_descriptor desc(self->strand_);
  desc.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  self->sockets_[fd] = std::make_shared<Socket>(fd, std::move(desc), true);
  return fd;
}

int Multi::on_close(void* userp, curl_socket_t fd) {
  auto* self = static_cast<Multi*>(userp);
  auto it = self->sockets_.find(fd);
  if (it != self->sockets_.end()) {
    auto s = it->second;
    self->sockets_.erase(it);
    s->closed = true;
    // release() ends Asio's waits and gives the descriptor back without closing it, leaving the
    // close below as the only one. It comes first so that Asio has let go of the number before the
    // system can reuse it. A duplicate is closed separately.
    if (s->owned) s->desc.release();
    else s->desc.close();
  }
  return ::close(fd);
}

int Multi::on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* self = static_cast<Multi*>(userp);
  if (!self->closed_) self->watch(fd, what);
  return 0;
}

int Multi::on_timer(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<Multi*>(userp);
  if (self->closed_) return 0;
  if (timeout_ms < 0) {
    self->timer_.cancel();
    return 0;
  }
  if (timeout_ms == 0) {
    // "Now": no need for a trip through the timer queue.
    self->timer_.cancel();
    // Posted and not called directly, because this runs inside a curl call and curl refuses to be
    // re-entered from its callbacks.
    asio::post(self->strand_, [me = self->shared_from_this()] { me->action(CURL_SOCKET_TIMEOUT, 0); });
    return 0;
  }
  // Setting a new expiry aborts the earlier wait, so curl's latest timeout replaces the one
  // before.
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait(asio::bind_executor(self->strand_, [me = self->shared_from_this()](boost::system::error_code ec) {
    if (!ec) me->action(CURL_SOCKET_TIMEOUT, 0);
  }));
  return 0;
}

void Multi::forget(curl_socket_t fd) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  auto s = it->second;
  sockets_.erase(it);
  s->closed = true;
  if (s->owned) s->desc.release();
  else s->desc.close();
}

void Multi::watch(curl_socket_t fd, int what) {
  auto it = sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == sockets_.end()) return;
    // An owned socket stays in the table, as curl may keep its connection open for reuse and
    // closes it through on_close later. With want at 0, arm starts nothing and ready drops late
    // readiness.
    it->second->want = 0;
    if (!it->second->owned) forget(fd);
    return;
  }
  if (it == sockets_.end()) {
    // Asio closes what it holds, so it gets a number of its own and curl's descriptor stays open.
    // The entry is still keyed by curl's number, the one action must pass back.
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    boost::system::error_code ec;
    asio::posix::stream_descriptor desc(strand_);
    desc.assign(dup, ec);
    if (ec) {
      ::close(dup);
      return;
    }
    it = sockets_.emplace(fd, std::make_shared<Socket>(fd, std::move(desc), false)).first;
  }
  it->second->want = what;
  arm(it->second);
}

void Multi::arm(const std::shared_ptr<Socket>& s) {
  if (s->closed) return;
  if ((s->want & CURL_POLL_IN) && !s->reading) {
    s->reading = true;
    // Only waits for readiness; curl does the reading itself. The wait fires once, so ready arms
    // it again.
    s->desc.async_wait(asio::posix::descriptor_base::wait_read,
                       asio::bind_executor(strand_, [me = shared_from_this(), s](boost::system::error_code ec) {
                         s->reading = false;
                         if (ec == asio::error::operation_aborted || s->closed) return;
                         me->ready(s, ec ? CURL_CSELECT_ERR : CURL_CSELECT_IN);
                       }));
  }
  if ((s->want & CURL_POLL_OUT) && !s->writing) {
    s->writing = true;
    s->desc.async_wait(asio::posix::descriptor_base::wait_write,
                       asio::bind_executor(strand_, [me = shared_from_this(), s](boost::system::error_code ec) {
                         s->writing = false;
                         if (ec == asio::error::operation_aborted || s->closed) return;
                         me->ready(s, ec ? CURL_CSELECT_ERR : CURL_CSELECT_OUT);
                       }));
  }
}

void Multi::ready(const std::shared_ptr<Socket>& s, int flag) {
  const int wanted = flag == CURL_CSELECT_IN ? CURL_POLL_IN : flag == CURL_CSELECT_OUT ? CURL_POLL_OUT : 0;
  // An error maps to 0 and skips this test, so curl hears of it whatever it asked for.
  if (wanted && !(s->want & wanted)) return;  // readiness nobody asked for any more
  action(s->fd, flag);
  // action may have changed want or closed the socket, and arm checks both. After an error no wait
  // is renewed here.
  if (flag != CURL_CSELECT_ERR) arm(s);
}

// --- entry points used by the Client ---

std::uint64_t submit(const std::shared_ptr<Multi>& multi, Request request, BodySink* sink,
                     std::unique_ptr<Completion> completion) {
  auto t = std::make_unique<Transfer>();
  t->id = next_id.fetch_add(1);
  t->request = std::move(request);
  t->sink = sink;
  t->completion = std::move(completion);
  const auto id = t->id;
  // Runs on the caller's thread, before the strand knows the transfer. A refusal is still
  // delivered later, because complete posts the handler.
  if (auto ok = t->prepare(multi->options()); !ok) {
    // Refused before anything is sent.
    t->completion->complete(err(std::move(ok).error()));
    return id;
  }
  // The client's destructor posts release to the same strand, so a request submitted before it is
  // added first and holds off the closing.
  asio::post(multi->executor(), [multi, t = std::move(t)]() mutable { multi->add(std::move(t)); });
  return id;
}

void cancel(const std::weak_ptr<Multi>& weak, std::uint64_t id) {
  auto multi = weak.lock();
  if (!multi || id == 0) return;
  // Posted after the add of the same id, so the strand has already run that add when this looks
  // the transfer up.
  asio::post(multi->executor(), [multi, id] { multi->cancel(id); });
}

asio::any_io_executor executor_of(const Multi& multi) { return multi.executor(); }

}  // namespace platform::http::detail
