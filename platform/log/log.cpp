/*
 * Filters log records and sends those that pass to standard output or standard error, a
 * size-capped file and any live captures. The state sits in one process-wide Logger behind one
 * mutex. write() and write_with_stderr() both run write_to_sinks(), which filters, stamps and
 * formats the record and delivers it while holding that lock, so records from several threads stay
 * whole. init() swaps the configuration and reopens the file under the same lock, leaving the
 * clock and the captures as they were.
 */
#include "platform/log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

namespace platform::log {

// Shared between a Capture and the logger's list. Where both locks are held, Logger::mu is taken
// first; a path that took them the other way round could deadlock.
struct Capture::State {
  mutable std::mutex mu;
  std::vector<Record> records;
};

namespace {

struct Logger {
  std::mutex mu;
  Config config;
  bool initialised = false;
  int file_fd = -1;
  std::size_t file_size = 0;
  Clock clock;
  std::vector<std::shared_ptr<Capture::State>> captures;
  // The most verbose level any target may log at; lets disabled debug and
  // trace calls return without taking the lock.
  std::atomic<int> max_level{static_cast<int>(Level::Warn)};
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: records may be written during exit
  return *l;
}

bool covers(std::string_view root, std::string_view target) {
  if (target.size() < root.size() || target.substr(0, root.size()) != root) return false;
  // With root "app_lib", the target "app_lib::commands" has "::" at offset 7 and is covered, while
  // "app_libx" has only "x" there and is not.
  return target.size() == root.size() || target.substr(root.size(), 2) == "::";
}

bool passes(const Config& c, Level level, std::string_view target) {
  if (level <= c.global) return true;
  // Levels count up from Error to Trace, so info_targets can raise a target to Info but never to
  // Debug or Trace.
  if (level > Level::Info) return false;
  return std::any_of(c.info_targets.begin(), c.info_targets.end(),
                     [&](const std::string& root) { return covers(root, target); });
}

// Writes all of `data`, retrying short writes; gives up silently on any error.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int open_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Deletes the file and begins an empty one in its place.
void restart_file(Logger& l) {
  // The unlink below matters: open_append() uses O_APPEND without O_TRUNC, so reopening the same
  // file would keep its old bytes.
  if (l.file_fd >= 0) ::close(l.file_fd);
  const auto& path = *l.config.file;
  ::unlink(path.c_str());
  l.file_fd = open_append(path);
  l.file_size = 0;
}

void open_file(Logger& l) {
  if (!l.config.file) return;
  const auto& path = *l.config.file;
  std::error_code ec;
  // An error here is dropped: if the directory is still missing, the open below fails, file_fd
  // stays negative and write_file() does nothing.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  l.file_fd = open_append(path);
  if (l.file_fd < 0) return;
  struct stat st {};
  l.file_size = ::fstat(l.file_fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // A file already at the cap is restarted here, whereas write_file() lets a record fill it to
  // exactly the cap.
  if (l.file_size >= l.config.max_file_bytes) restart_file(l);
}

void write_file(Logger& l, std::string_view line) {
  if (l.file_fd < 0) return;
  // A single record larger than the limit still goes into an empty file.
  if (l.file_size > 0 && l.file_size + line.size() > l.config.max_file_bytes) restart_file(l);
  if (l.file_fd < 0) return;
  if (write_all(l.file_fd, line)) l.file_size += line.size();
}

}  // namespace

void init(const Config& config) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  if (l.file_fd >= 0) ::close(l.file_fd);
  l.file_fd = -1;
  l.file_size = 0;
  l.config = config;
  l.initialised = true;
  // A greater Level is more verbose. With global Warn and one info target the ceiling is Info, so
  // enabled() turns down Debug for any target without locking.
  Level most = config.info_targets.empty() ? config.global : std::max(config.global, Level::Info);
  l.max_level.store(static_cast<int>(most), std::memory_order_relaxed);
  open_file(l);
}

bool enabled(Level level, std::string_view target) {
  Logger& l = logger();
  if (static_cast<int>(level) > l.max_level.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(l.mu);
  return passes(l.config, level, target);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string format_record(std::chrono::system_clock::time_point at, Level level,
                          std::string_view target, std::string_view message) {
  // floor rounds towards the past, so the fraction of a second is dropped for times before 1970
  // too.
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(at));
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                     level_name(level), message);
}

void set_clock(Clock clock) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  l.clock = std::move(clock);
}

namespace {
void write_to_sinks(Level level, std::string_view target, std::string_view message, bool to_stderr) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  // write() can be called without enabled(), so the filter has to be applied here as well.
  if (!passes(l.config, level, target)) return;
  // The clock is called with the lock held, so it must not log anything itself: the mutex is not
  // recursive.
  auto now = l.clock ? l.clock() : std::chrono::system_clock::now();
  std::string line = format_record(now, level, target, message);
  if (!l.initialised || to_stderr) write_all(STDERR_FILENO, line);
  if (l.initialised && l.config.to_stdout) {
    // A closed or redirected standard output must never keep the file from its records.
    write_all(STDOUT_FILENO, line);
  }
  write_file(l, line);
  for (auto& c : l.captures) {
    std::lock_guard cl(c->mu);
    c->records.push_back(Record{level, std::string(target), std::string(message), line});
  }
}
}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  write_to_sinks(level, target, message, false);
}

void write_with_stderr(Level level, std::string_view target, std::string_view message) {
  write_to_sinks(level, target, message, true);
}

Capture::Capture() : state_(std::make_shared<State>()) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  l.captures.push_back(state_);
}

Capture::~Capture() {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  std::erase(l.captures, state_);
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mu);
  return state_->records;
}

bool Capture::contains(std::string_view text) const {
  std::lock_guard lock(state_->mu);
  return std::any_of(state_->records.begin(), state_->records.end(), [&](const Record& r) {
    return r.message.find(text) != std::string_view::npos;
  });
}

void Capture::clear() {
  std::lock_guard lock(state_->mu);
  state_->records.clear();
}

}  // namespace platform::log
