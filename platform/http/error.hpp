#pragma once
#include <string>

namespace platform::http {

// The client's one error type. `text` is meant for people; it never holds the
// request URL (queries may carry keys) nor a sensitive header's value.
struct Error {
  enum class Kind {
    InvalidRequest,  // bad URL, scheme other than http/https, bad header: nothing was sent
    Resolve,
    Connect,
    Timeout,
    Tls,
    Redirect,        // too many redirects, or a redirect to a scheme other than http/https
    TooLarge,        // the body passed the request's max_body_bytes
    Refused,         // the body sink refused the response; `text` is the sink's own
    Cancelled,
    Transport,       // the connection failed or closed mid-way
    Decode,          // the body is not what the caller expected (see body.hpp)
  };

  Kind kind = Kind::Transport;
  std::string text;
  // The final response's status when the failure came after its head, else 0.
  int status = 0;

  const std::string& message() const { return text; }
};

}  // namespace platform::http
