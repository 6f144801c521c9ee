#pragma once
// The deep-link plugin's current link, shared state of the application: the single-instance
// guard hands it the arguments of a later launch, as the system hands links to the running
// program.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::shell::plugins {

class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // The last argument that is a link of one of the schemes becomes current; without one the
  // current link stays. Whether one did.
  bool take(const std::vector<std::string>& args) {
    std::optional<std::string> found;
    for (const auto& arg : args)
      for (const auto& s : schemes_)
        if (arg.size() > s.size() && arg.starts_with(s) && arg[s.size()] == ':') found = arg;
    if (!found) return false;
    std::lock_guard lock(mu_);
    current_ = std::move(found);
    return true;
  }

  std::optional<std::string> current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  const std::vector<std::string> schemes_;
  mutable std::mutex mu_;
  std::optional<std::string> current_;
};

}  // namespace platform::shell::plugins
