/*
 * Moves waiters from a core's list into a Wakeups batch under the core's mutex; the batch's
 * destructor then posts their handlers, each to its own executor. The `queued` flag marks list
 * membership, so a waker and a cancellation cannot both take the same handler.
 */
#include "platform/runtime/detail/wait_list.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace platform::rt::detail {

namespace {
void resume(WaitHandler& h, const boost::asio::any_io_executor& ex, boost::system::error_code ec) {
  boost::asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
}
}  // namespace

Wakeups::~Wakeups() {
  // `first_` was added before anything in `rest_`, so handlers are posted in queue order.
  if (first_) resume(first_->handler, first_->ex, first_->ec);
  for (auto& p : rest_) resume(p.handler, p.ex, p.ec);
}

void Wakeups::add(Waiter& w, boost::system::error_code ec) {
  if (!first_)
    first_.emplace(Pending{std::move(w.handler), w.ex, ec});
  else
    rest_.push_back(Pending{std::move(w.handler), w.ex, ec});
}

void WaitList::push(std::shared_ptr<Waiter> w) {
  auto* raw = w.get();
  // List iterators stay valid while other entries come and go, so remove() can unlink from the
  // middle without a search.
  raw->pos = items_.insert(items_.end(), std::move(w));
  raw->queued = true;
}

void WaitList::remove(Waiter& w) {
  if (!w.queued) return;
  w.queued = false;
  items_.erase(w.pos);  // may drop the last reference to `w`: touch nothing after this
}

bool WaitList::wake_one(Wakeups& out) {
  if (items_.empty()) return false;
  auto w = std::move(items_.front());
  items_.pop_front();
  w->queued = false;
  out.add(*w);
  return true;
}

void WaitList::wake_all(Wakeups& out) {
  while (wake_one(out)) {
  }
}

void throw_if_cancelled(const boost::asio::cancellation_state& cs) {
  if (cs.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace platform::rt::detail
