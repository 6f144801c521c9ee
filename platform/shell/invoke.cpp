/*
 * Delivers a command's answer through a sink that is used once: an empty sink_ marks a handle as
 * answered or moved from, and both the destructor and move assignment answer an error for one
 * still open.
 */
#include "platform/shell/invoke.hpp"


#include <fmt/format.h>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

namespace platform::shell {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(false, JsonText::string(kDropped));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) answer(false, JsonText::string(kDropped));
}

void Reply::send(CommandResult result) {
  if (result) ok(std::move(result).value());
  else err(std::move(result).error());
}

void Reply::answer(bool ok, JsonText value) {
  if (!sink_) {
    platform::fatal("a command answered twice");
  }
  // Taken out before the call, so answered() is already true while the sink runs. A default Reply
  // holds an empty function, which is skipped.
  auto sink = std::move(sink_);
  if (*sink) (*sink)(ok, std::move(value));
}

std::string Invoke::state_not_managed(std::string_view field) const {
  return fmt::format("state not managed for field `{}` on command `{}`", field, command);
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace platform::shell
