/*
 * Holds a body to a byte limit, both announced and received.
 */
#include "platform/http/sink.hpp"

namespace platform::http {

Result<void, std::string> LimitedSink::head(const Head& h) {
  if (h.content_length && *h.content_length > limit_) return err(refusal_);
  return inner_.head(h);
}

Result<void, std::string> LimitedSink::write(std::string_view chunk) {
  // total_ never exceeds limit_, so this cannot wrap.
  if (chunk.size() > limit_ - total_) return err(refusal_);
  total_ += chunk.size();
  return inner_.write(chunk);
}

}  // namespace platform::http
