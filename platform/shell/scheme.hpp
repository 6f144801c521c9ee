#pragma once
// Custom URI schemes. The web view's request for "<scheme>://..." is handed to the registered
// handler on a thread of the blocking pool, never the UI thread, and the answer goes back to
// the web view from the UI thread: a slow handler never stops the window.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform::shell {

class App;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string uri;
  std::string method = "GET";
  Headers headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::string body;  // bytes
};

// Answers one request, once, from any thread. Dropped unanswered it answers 500, so the page
// is never left waiting.
class SchemeResponder {
 public:
  using Send = std::function<void(SchemeResponse)>;

  explicit SchemeResponder(Send send) : send_(std::move(send)) {}
  SchemeResponder(SchemeResponder&& o) noexcept : send_(std::exchange(o.send_, nullptr)) {}
  SchemeResponder& operator=(SchemeResponder&& o) noexcept;
  SchemeResponder(const SchemeResponder&) = delete;
  SchemeResponder& operator=(const SchemeResponder&) = delete;
  ~SchemeResponder();

  // Later calls do nothing.
  void respond(SchemeResponse response);

 private:
  Send send_;
};

// Runs on a thread of the blocking pool and may block there.
using SchemeHandler = std::function<SchemeResponse(const App&, const SchemeRequest&)>;
// Runs on a thread of the blocking pool and answers through the responder, then or later.
using AsyncSchemeHandler = std::function<void(const App&, SchemeRequest, SchemeResponder)>;

}  // namespace platform::shell
