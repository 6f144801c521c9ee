#pragma once
// Process-wide logging: a level/target filter, one record format, and two sinks
// (standard output and a single size-capped file).
//
// Before init() the default Config applies except that records go to standard
// error instead of standard output and no file is written: global level Warn,
// no Info targets. init() may be called again; it replaces the filter and sinks.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Config {
  Level global = Level::Warn;
  // Targets that log at Info; each covers itself and every "name::..." below it.
  std::vector<std::string> info_targets;
  bool to_stdout = true;
  std::optional<std::filesystem::path> file;
  // The file is deleted and begun anew when a write would take it beyond this size.
  std::size_t max_file_bytes = 40000;
};

void init(const Config& config);

bool enabled(Level level, std::string_view target);

// Writes one record if it passes the filter; never fails (sink errors are ignored).
void write(Level level, std::string_view target, std::string_view message);

// write(), and standard error too when it is not already one of the sinks: for the record
// of a fatal error, which must be seen whatever the configuration.
void write_with_stderr(Level level, std::string_view target, std::string_view message);

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC.
std::string format_record(std::chrono::system_clock::time_point at, Level level,
                          std::string_view target, std::string_view message);

// Replaces the clock used for record time stamps (tests); an empty function
// restores the system clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void set_clock(Clock clock);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::string line;  // the formatted line, with its "\n"
};

// While alive, every record that passes the filter is also kept here (in
// addition to the sinks). Several captures may be alive at once; each sees
// the records written during its lifetime. Thread-safe.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when some record's message contains `text`.
  bool contains(std::string_view text) const;
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::log
