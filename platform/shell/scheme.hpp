#pragma once
// Custom URI schemes: the web view's request for "<scheme>://..." is answered
// synchronously by the registered handler.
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

using SchemeHandler = std::function<SchemeResponse(const App&, const SchemeRequest&)>;

}  // namespace platform::shell
