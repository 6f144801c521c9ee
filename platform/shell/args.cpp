/*
 * Parses a command's JSON text at the first lookup and keeps either the document or the error
 * text, from which later lookups answer.
 */
#include "platform/shell/args.hpp"

#include <utility>

#include <fmt/format.h>

namespace platform::shell {

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string Args::missing_key(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string Args::lookup(std::string_view key, const json::Value*& out) const {
  if (!parsed_) {
    // Set before parsing, so a text that fails is not parsed again and later keys report the
    // stored error.
    parsed_ = true;
    auto doc = json::parse(text_);
    if (doc) doc_ = std::move(doc).value();
    else parse_error_ = std::move(doc).error();
  }
  out = nullptr;
  if (!parse_error_.empty()) return invalid(key, parse_error_);
  out = doc_.find(key);
  return {};
}

std::string Args::lookup(std::string_view key, json::Value*& out) {
  const json::Value* found = nullptr;
  // The const overload does the parsing; the second find only yields a mutable pointer.
  auto e = std::as_const(*this).lookup(key, found);
  out = found ? doc_.find(key) : nullptr;
  return e;
}

}  // namespace platform::shell
