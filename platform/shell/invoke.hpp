#pragma once
// One page request as the bridge delivers it, and its reply handle.
//
// A command body answers through Reply exactly once. A Reply destroyed without
// an answer answers an error itself, so no page call is ever left hanging;
// answering twice is a programming error and ends the process.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/json_text.hpp"

namespace platform::shell {

// A body's outcome: the JSON success value, or the JSON error value (a JSON
// string for most commands; a record for some).
using CommandResult = Result<JsonText, JsonText>;

inline CommandResult ok(JsonText value) { return CommandResult(std::move(value)); }
// An error answered as a JSON string.
inline Err<JsonText> fail(std::string_view text) { return Err<JsonText>{JsonText::string(text)}; }
// An error answered as any JSON value (e.g. an error record).
inline Err<JsonText> fail_value(JsonText value) { return Err<JsonText>{std::move(value)}; }

class Reply {
 public:
  // Receives the answer once, on whatever thread gives it; must not block.
  using Sink = std::function<void(bool ok, JsonText value)>;

  Reply() : sink_(std::make_unique<Sink>()) {}  // answers go nowhere
  explicit Reply(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
  Reply(Reply&& other) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void ok(JsonText value) { answer(true, std::move(value)); }
  void err(JsonText value) { answer(false, std::move(value)); }
  void send(CommandResult result);

  // True once answered (or when this handle was moved from).
  bool answered() const { return !sink_; }

  // What an unanswered Reply answers when it is destroyed.
  static constexpr std::string_view kDropped = "the command ended without a reply";

 private:
  void answer(bool ok, JsonText value);
  std::unique_ptr<Sink> sink_;
};

struct Invoke {
  std::uint64_t id = 0;  // the bridge's call id
  std::string command;
  Args args;           // over the raw argument text
  std::string window;  // label of the calling window ("" when there is none)
  std::string url;     // the calling page's current URL ("" for a native caller)
  App app;
  Reply reply;

  Invoke() = default;
  Invoke(std::uint64_t call_id, std::string name, std::string args_text, std::string window_label,
         App application, Reply r)
      : id(call_id),
        command(name),
        args(std::move(name), std::move(args_text)),
        window(std::move(window_label)),
        app(std::move(application)),
        reply(std::move(r)) {}
  Invoke(std::uint64_t call_id, Args arguments, std::string window_label, App application, Reply r)
      : id(call_id),
        command(arguments.command()),
        args(std::move(arguments)),
        window(std::move(window_label)),
        app(std::move(application)),
        reply(std::move(r)) {}

  // Shared state of type T for the body's parameter `field`; when none is
  // registered: "state not managed for field `{field}` on command `{command}`".
  template <class T>
  Result<std::shared_ptr<T>, std::string> state(std::string_view field) const {
    if (auto p = app.state<T>()) return p;
    return err(state_not_managed(field));
  }
  std::string state_not_managed(std::string_view field) const;
};

// The shell's answer to a name nobody handles: "Command {} not found".
std::string command_not_found(std::string_view name);

}  // namespace platform::shell
