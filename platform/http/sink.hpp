#pragma once
// Where a response body goes while it arrives. The client calls the sink on
// its own strand, never concurrently for one transfer, and never after the
// request has completed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/http/response.hpp"

namespace platform::http {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // Once, before the first write (or at the end for an empty body). An error
  // aborts the transfer; its text becomes the request's error text.
  virtual Result<void, std::string> head(const Head&) { return {}; }
  // Each chunk of the body, in order. An error aborts the transfer.
  virtual Result<void, std::string> write(std::string_view chunk) = 0;
};

// Collects the body in memory.
class MemorySink final : public BodySink {
 public:
  Result<void, std::string> write(std::string_view chunk) override {
    body.append(chunk);
    return {};
  }
  std::string body;
};

// Counts the body's bytes and keeps none of them.
class CountingSink final : public BodySink {
 public:
  Result<void, std::string> write(std::string_view chunk) override {
    bytes += chunk.size();
    return {};
  }
  std::uint64_t bytes = 0;
};

// Refuses a body that is announced or grows beyond `limit` bytes, before the
// chunk that would pass it is handed on; otherwise passes everything to `inner`.
class LimitedSink final : public BodySink {
 public:
  LimitedSink(BodySink& inner, std::uint64_t limit, std::string refusal)
      : inner_(inner), limit_(limit), refusal_(std::move(refusal)) {}
  Result<void, std::string> head(const Head& h) override;
  Result<void, std::string> write(std::string_view chunk) override;
  std::uint64_t total() const { return total_; }

 private:
  BodySink& inner_;
  std::uint64_t limit_;
  std::string refusal_;
  std::uint64_t total_ = 0;
};

}  // namespace platform::http
