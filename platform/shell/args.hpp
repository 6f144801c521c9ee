#pragma once
// A command's argument object, parsed on first use (in the command's task, so
// the UI thread never parses a task command's arguments). Keys are matched
// exactly; the error texts are the shell's:
//   invalid args `{key}` for command `{command}`: {reason}
// with the reason "command {command} missing required key {key}" for an absent
// key, or the JSON reader's description of a value of the wrong shape.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/result.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

namespace platform::shell {

class Args {
 public:
  Args() = default;
  Args(std::string command, std::string text) : command_(std::move(command)), text_(std::move(text)) {}
  // Over a text its caller has parsed already: `parsed` is what parsing `text` gives.
  Args(std::string command, std::string text, json::Value parsed)
      : command_(std::move(command)), text_(std::move(text)), parsed_(true), doc_(std::move(parsed)) {}

  const std::string& command() const { return command_; }
  const std::string& text() const { return text_; }
  // Whether the text has been parsed yet.
  bool parsed() const { return parsed_; }

  // A required argument: absent fails with the missing-key text.
  template <class T>
  Result<T, std::string> get(std::string_view key) const {
    const json::Value* v = nullptr;
    if (auto e = lookup(key, v); !e.empty()) return err(std::move(e));
    if (!v) return err(invalid(key, missing_key(key)));
    auto r = json::decode<T>(*v);
    if (!r) return err(invalid(key, r.error()));
    return std::move(r).value();
  }

  // An optional argument: absent or null is none.
  template <class T>
  Result<std::optional<T>, std::string> optional(std::string_view key) const {
    const json::Value* v = nullptr;
    if (auto e = lookup(key, v); !e.empty()) return err(std::move(e));
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = json::decode<T>(*v);
    if (!r) return err(invalid(key, r.error()));
    return std::optional<T>(std::move(r).value());
  }

  // The same two for a reader that takes each key once: the value is moved out where its
  // decoder can (a later read of the key finds what is left), so nothing is copied.
  template <class T>
  Result<T, std::string> take(std::string_view key) {
    json::Value* v = nullptr;
    if (auto e = lookup(key, v); !e.empty()) return err(std::move(e));
    if (!v) return err(invalid(key, missing_key(key)));
    auto r = json::decode<T>(std::move(*v));
    if (!r) return err(invalid(key, r.error()));
    return std::move(r).value();
  }
  template <class T>
  Result<std::optional<T>, std::string> take_optional(std::string_view key) {
    json::Value* v = nullptr;
    if (auto e = lookup(key, v); !e.empty()) return err(std::move(e));
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = json::decode<T>(std::move(*v));
    if (!r) return err(invalid(key, r.error()));
    return std::optional<T>(std::move(r).value());
  }

  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string invalid(std::string_view key, std::string_view reason) const;
  // "command {command} missing required key {key}"
  std::string missing_key(std::string_view key) const;

 private:
  // Parses on first use. Returns the error text when the argument text is not
  // JSON; otherwise sets `out` to the key's value or to null when absent (a
  // text that is not an object has no keys).
  std::string lookup(std::string_view key, const json::Value*& out) const;
  std::string lookup(std::string_view key, json::Value*& out);

  std::string command_;
  std::string text_ = "{}";
  mutable bool parsed_ = false;
  mutable json::Value doc_;
  mutable std::string parse_error_;
};

}  // namespace platform::shell
