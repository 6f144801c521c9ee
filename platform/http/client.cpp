#include "platform/http/client.hpp"

#include <boost/asio/post.hpp>

#include "platform/http/detail/multi.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::http {

Client::Client(Options options) : Client(platform::rt::executor(), std::move(options)) {}

Client::Client(boost::asio::any_io_executor executor, Options options)
    : options_(options), multi_(std::make_shared<detail::Multi>(std::move(executor), std::move(options))) {}

Client::~Client() {
  // Idle connections close once the last request in flight has finished.
  boost::asio::post(multi_->executor(), [m = multi_] { m->release(); });
}

boost::asio::awaitable<Result<Head, Error>> Client::send(Request request, BodySink& sink) const {
  co_return co_await async_send(std::move(request), sink, boost::asio::use_awaitable);
}

boost::asio::awaitable<Result<Response, Error>> Client::send(Request request) const {
  MemorySink sink;
  auto head = co_await async_send(std::move(request), sink, boost::asio::use_awaitable);
  if (!head) co_return err(std::move(head).error());
  co_return Response{std::move(head).value(), std::move(sink.body)};
}

}  // namespace platform::http
