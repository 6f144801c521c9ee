#pragma once
// Requests the test's pages send back to it (reports of what a page saw), kept until the test
// takes them; filled on the UI thread, read on the driving thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv_test::gui {

class PageCalls {
 public:
  void add(std::string command, std::string window, const std::string& args) {
    std::lock_guard lock(mu_);
    seen_.push_back({std::move(command), std::move(window), nlohmann::json::parse(args)});
    cv_.notify_all();
  }
  // The arguments of the next call of `command` (from the window labelled `window`, when one is
  // named), waiting up to `timeout`.
  std::optional<nlohmann::json> next(const std::string& command, const std::string& window = {},
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = seen_.begin(); it != seen_.end(); ++it) {
        if (it->command == command && (window.empty() || it->window == window)) {
          found = std::move(it->args);
          seen_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  struct Call {
    std::string command;
    std::string window;
    nlohmann::json args;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Call> seen_;
};

}  // namespace kv_test::gui
