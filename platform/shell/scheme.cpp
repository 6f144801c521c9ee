/*
 * Keeps the responder to one answer per request, with assignment and destruction both going
 * through `respond`.
 */
#include "platform/shell/scheme.hpp"

namespace platform::shell {

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& o) noexcept {
  if (this != &o) {
    respond(SchemeResponse{500, {}, {}});
    send_ = std::exchange(o.send_, nullptr);
  }
  return *this;
}

SchemeResponder::~SchemeResponder() { respond(SchemeResponse{500, {}, {}}); }

void SchemeResponder::respond(SchemeResponse response) {
  if (!send_) return;
  // Emptied before the call, so a nested or later `respond` finds nothing to send.
  auto send = std::exchange(send_, nullptr);
  send(std::move(response));
}

}  // namespace platform::shell
