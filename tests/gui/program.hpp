#pragma once
// Runs the program under test with a clean environment of its own.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kv_test::gui {

class Program {
 public:
  // `env` is the whole environment (PATH is added); output goes to `log_path`.
  Program(const std::string& path, const std::map<std::string, std::string>& env, const std::string& log_path);
  ~Program();  // ends it if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once it has exited within `timeout` (128 + signal when killed).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A fresh folder under the test's temporary root.
std::string temp_dir(const std::string& name);

}  // namespace kv_test::gui
