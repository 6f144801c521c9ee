#pragma once
// A plugin as the application registers it: a name the page addresses it by,
// the settings the program passes in code, and what it does when the
// application is built. Its built-in settings come from Context::plugins.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "platform/shell/error.hpp"

namespace platform::shell {

class App;
struct Invoke;
struct Admission;

// A page operation, called on the UI thread once the access check passed; answers through
// the invoke's reply (at once, or later from a task that keeps what it needs).
using Operation = std::function<void(Invoke&, const Admission&)>;

struct Plugin {
  std::string name;
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  // Runs once while the application is built, in registration order, on the UI
  // thread; a failure fails the build. May be empty.
  std::function<Result<void, Error>(const App&)> start;
  // Runs before the backend is built and before any plugin starts, in registration
  // order: a plugin that may end the process (the single-instance guard) does so
  // before anything else has left a trace. May be empty.
  std::function<Result<void, Error>(const App&)> guard;
  // The page operations it serves, by operation name ("write_file" for "plugin:fs|write_file").
  std::map<std::string, Operation, std::less<>> operations;
};

}  // namespace platform::shell
