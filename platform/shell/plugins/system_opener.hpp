#pragma once
// What the opener and the shell plugin share: a target a page names, handed to the opener on the
// blocking pool.
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/scope.hpp"

namespace platform::shell::plugins {

struct OpenCall {
  Invoke invoke;
  Admission admission;
};

// The target handed to the opener; null once it is on its way, or why it is not.
CommandResult open_with_system(const OpenerSettings& s, const std::string& target, platform::opener::Kind kind);

// The text under `key`. A page may not pick the program: no scope names one.
Result<std::string, std::string> open_target(const OpenCall& c, std::string_view key);

// Runs `body` (OpenCall -> CommandResult) on the blocking pool and answers with its result.
template <class F>
Operation blocking_open(F body) {
  return [body](Invoke& inv, const Admission& a) {
    auto call = std::make_shared<OpenCall>(OpenCall{std::move(inv), a});
    rt::spawn_blocking([call, body] { call->invoke.reply.send(body(*call)); });
  };
}

}  // namespace platform::shell::plugins
