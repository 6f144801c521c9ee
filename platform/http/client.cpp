/*
 * Limits how many requests one client runs at once and passes them to a shared Multi, which does
 * the transfers. The in-memory send wraps the streaming one around a MemorySink, and the streaming
 * one waits for a permit before it calls async_send. Calling async_send directly takes no turn.
 */
#include "platform/http/client.hpp"

#include <boost/asio/post.hpp>

#include "platform/http/detail/multi.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::http {

Client::Client(Options options) : Client(platform::rt::executor(), std::move(options)) {}

// The semaphore reads options_ because the parameter has been moved into the Multi by then. A
// limit of 0 becomes 1, as no request could ever get a permit otherwise.
Client::Client(boost::asio::any_io_executor executor, Options options)
    : options_(options),
      multi_(std::make_shared<detail::Multi>(std::move(executor), std::move(options))),
      in_flight_(std::make_shared<platform::rt::Semaphore>(options_.max_in_flight == 0 ? 1 : options_.max_in_flight)) {}

Client::~Client() {
  // Idle connections close once the last request in flight has finished.
  boost::asio::post(multi_->executor(), [m = multi_] { m->release(); });
}

namespace {

// A turn among the client's requests in flight; none when the wait was cancelled.
boost::asio::awaitable<std::optional<platform::rt::Semaphore::Permit>> take_turn(
    std::shared_ptr<platform::rt::Semaphore> gate) {
  try {
    co_return co_await gate->acquire();
  } catch (const boost::system::system_error&) {
    co_return std::nullopt;
  }
}

Error cancelled_in_queue() { return Error{Error::Kind::Cancelled, "request cancelled", 0}; }

}  // namespace

boost::asio::awaitable<Result<Head, Error>> Client::send(Request request, BodySink& sink) const {
  auto turn = co_await take_turn(in_flight_);
  if (!turn) co_return err(cancelled_in_queue());
  // The permit lives in this coroutine's frame, so the turn is given back only after the transfer
  // has completed.
  co_return co_await async_send(std::move(request), sink, boost::asio::use_awaitable);
}

boost::asio::awaitable<Result<Response, Error>> Client::send(Request request) const {
  if (!request.max_body_bytes) request.max_body_bytes = options_.max_memory_body_bytes;
  MemorySink sink;
  auto head = co_await send(std::move(request), sink);
  if (!head) co_return err(std::move(head).error());
  co_return Response{std::move(head).value(), std::move(sink.body)};
}

}  // namespace platform::http
