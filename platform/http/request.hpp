#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/headers.hpp"

namespace platform::http {

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  // Sent with POST; `content_type` becomes the Content-Type header when not empty.
  std::string body;
  std::string content_type;
  // A longer body (announced or received) fails the request with Error::Kind::TooLarge.
  std::optional<std::uint64_t> max_body_bytes;

  static Request get(std::string url, Headers headers = {}) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  }
  static Request post(std::string url, std::string body, std::string content_type, Headers headers = {}) {
    Request r;
    r.method = Method::Post;
    r.url = std::move(url);
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.headers = std::move(headers);
    return r;
  }
};

}  // namespace platform::http
