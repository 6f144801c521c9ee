/*
 * A failure is held as one of five alternatives, each carrying only the data of its kind. The
 * static makers build an alternative, which converts into the error; callers then branch with is
 * or get, or print display.
 */
#pragma once
// The sync engine's one error type; its display text is what sync commands answer.
#include <cstdint>
#include <string>
#include <variant>

#include "platform/core/result.hpp"

namespace kavdron_sync_core {

class SyncError {
 public:
  struct Http {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
    bool operator==(const Http&) const = default;
  };
  struct Transport {
    std::string text;
    bool operator==(const Transport&) const = default;
  };
  // Api::send makes this when a 2xx body does not decode as the expected type, so the server had
  // already accepted the request.
  struct Decode {
    std::string text;
    bool operator==(const Decode&) const = default;
  };
  struct NoToken {
    bool operator==(const NoToken&) const = default;
  };
  struct Db {
    std::string text;
    bool operator==(const Db&) const = default;
  };
  using Variant = std::variant<Http, Transport, Decode, NoToken, Db>;

  // Result<void, E> keeps a default error; it is never shown.
  SyncError() : v_(Db{}) {}
  // Not explicit, so the makers below can return a bare alternative.
  SyncError(Http v) : v_(std::move(v)) {}
  SyncError(Transport v) : v_(std::move(v)) {}
  SyncError(Decode v) : v_(std::move(v)) {}
  SyncError(NoToken v) : v_(v) {}
  SyncError(Db v) : v_(std::move(v)) {}

  static SyncError http(std::uint16_t status, std::string code, std::string message) {
    return Http{status, std::move(code), std::move(message)};
  }
  static SyncError transport(std::string text) { return Transport{std::move(text)}; }
  static SyncError decode(std::string text) { return Decode{std::move(text)}; }
  static SyncError no_token() { return NoToken{}; }
  static SyncError db(std::string text) { return Db{std::move(text)}; }

  const Variant& variant() const { return v_; }
  template <class V>
  bool is() const { return std::holds_alternative<V>(v_); }
  // Null when another kind is held; otherwise it points into this error, so it must not outlive
  // it.
  template <class V>
  const V* get() const { return std::get_if<V>(&v_); }

  // "HTTP {} {}: {}", "transport: {}", "decode: {}", "no access token", "db: {}".
  std::string display() const;

  // Kind and fields must both match: two 404s with different messages are unequal.
  bool operator==(const SyncError&) const = default;

 private:
  Variant v_;
};

template <class T>
using SyncResult = platform::Result<T, SyncError>;

}  // namespace kavdron_sync_core
