#pragma once
// Compact JSON text as it travels between the native side and the page: replies,
// event payloads. Kept as text so a record's key order survives the trip.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace platform::shell {

class JsonText {
 public:
  JsonText() : text_("null") {}
  JsonText(std::nullptr_t) : text_("null") {}
  JsonText(const nlohmann::json& v);
  JsonText(const nlohmann::ordered_json& v);

  // A JSON string holding `s` (invalid UTF-8 is replaced, never refused).
  static JsonText string(std::string_view s);
  // Text the caller vouches is one compact JSON value.
  static JsonText raw(std::string text) {
    JsonText t;
    t.text_ = std::move(text);
    return t;
  }

  const std::string& text() const& { return text_; }
  std::string&& text() && { return std::move(text_); }

  friend bool operator==(const JsonText& a, const JsonText& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace platform::shell
