#pragma once
// The type-erased completion of one transfer: it keeps the awaiting
// operation's executor busy, hooks its cancellation slot, and resumes it on
// its own executor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "platform/core/result.hpp"
#include "platform/http/error.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/sink.hpp"

namespace platform::http::detail {

class Multi;
using Outcome = Result<Head, Error>;

class Completion {
 public:
  virtual ~Completion() = default;
  // Called exactly once, from the client's strand.
  virtual void complete(Outcome outcome) = 0;
};

template <class Handler>
class CompletionImpl final : public Completion {
 public:
  CompletionImpl(Handler h, boost::asio::any_io_executor fallback)
      : handler_(std::move(h)),
        work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler_, fallback))) {}

  void complete(Outcome outcome) override {
    auto ex = work_.get_executor();
    // Posted, never run inline: the strand must not run the caller's code.
    boost::asio::post(ex, [h = std::move(handler_), o = std::move(outcome)]() mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(std::move(o));
    });
    work_.reset();
  }

  Handler& handler() { return handler_; }

 private:
  Handler handler_;
  boost::asio::executor_work_guard<
      boost::asio::associated_executor_t<Handler, boost::asio::any_io_executor>> work_;
};

// Implemented in multi.cpp.
std::uint64_t submit(const std::shared_ptr<Multi>& multi, Request request, BodySink* sink,
                     std::unique_ptr<Completion> completion);
void cancel(const std::weak_ptr<Multi>& multi, std::uint64_t id);
boost::asio::any_io_executor executor_of(const Multi& multi);

template <class Handler>
void start(const std::shared_ptr<Multi>& multi, Request request, BodySink* sink, Handler handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  auto impl = std::make_unique<CompletionImpl<Handler>>(std::move(handler), executor_of(*multi));
  // The id is only known after submit; the slot handler reads it through a shared cell.
  auto id_cell = std::make_shared<std::atomic<std::uint64_t>>(0);
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<Multi>(multi), id_cell](boost::asio::cancellation_type) {
      cancel(weak, id_cell->load());
    });
  }
  id_cell->store(submit(multi, std::move(request), sink, std::move(impl)));
}

}  // namespace platform::http::detail
