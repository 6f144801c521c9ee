#pragma once
// The commands a page has invoked, as a test's invoke handler records them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kv_test::gui {

class Calls {
 public:
  void add(std::string command, const std::string& args) {
    std::lock_guard lock(mu_);
    seen_.emplace_back(std::move(command), nlohmann::json::parse(args));
    cv_.notify_all();
  }
  // The arguments of the next call of `command`, waiting up to `timeout`.
  std::optional<nlohmann::json> next(const std::string& command,
                                     std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = seen_.begin(); it != seen_.end(); ++it) {
        if (it->first == command) {
          found = std::move(it->second);
          seen_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, nlohmann::json>> seen_;
};

}  // namespace kv_test::gui
