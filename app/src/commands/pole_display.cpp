/*
 * Writes text lines to a serial pole display, one write at a time in the whole process. A page
 * write draws a ticket for its port, then runs on the device pool, where write_to_port drops it if
 * a later ticket has taken its place, so a slow display shows the latest text instead of working
 * through a backlog. A test write carries no ticket and is not dropped. Two locks are involved:
 * the port lock is held for a whole write, the ticket lock only for a look at the map, and the
 * ticket lock may be taken while the port lock is held, not the other way round.
 */
#include "app/src/commands/pole_display.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/core/text.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/device_pool.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/serial/port.hpp"

namespace platform::json {

Result<app_lib::commands::pole_display::PoleDisplayProfile, std::string>
Decode<app_lib::commands::pole_display::PoleDisplayProfile>::read(const Value& v) {
  RecordReader r(v, "PoleDisplayProfile",
                 {"port_name", "baud_rate", "line_width", "line_count", "clear_command", "line_break_command",
                  "enabled"});
  app_lib::commands::pole_display::PoleDisplayProfile p;
  // The single reads are not checked here; finish gives either the filled profile or the error
  // text.
  r.required("port_name", p.port_name);
  r.required("baud_rate", p.baud_rate);
  r.required("line_width", p.line_width);
  r.required("line_count", p.line_count);
  r.required("clear_command", p.clear_command);
  r.required("line_break_command", p.line_break_command);
  r.required("enabled", p.enabled);
  return r.finish(std::move(p));
}

}  // namespace platform::json

namespace app_lib::commands::pole_display {

namespace {

constexpr std::string_view kTarget = "app_lib::commands::pole_display";
constexpr std::chrono::milliseconds kWriteTimeout{2000};

// Serial I/O blocks: it runs off the runtime's threads, through this one call.
template <class F>
auto device_io(F f) {
  return platform::rt::device_blocking(std::move(f));
}

// Whoever holds it is the only user of any pole display port in the process.
std::mutex& port_lock() {
  static std::mutex m;
  return m;
}

// The newest write per port. An entry lives while its write waits or runs, so the map
// holds only ports with writes in flight.
struct Tickets {
  // Tickets are drawn by adding one, so the first is 1 and 0 stays free to mean that no write is
  // in flight.
  std::atomic<std::uint64_t> next{0};
  std::mutex mu;
  std::map<std::string, std::uint64_t, std::less<>> newest;
};
Tickets& tickets() {
  static Tickets t;
  return t;
}

// The line's first `width` characters, or the line and spaces up to `width`.
std::string fit(std::string_view line, std::size_t width) {
  std::string out;
  std::size_t pos = 0, chars = 0;
  while (pos < line.size() && chars < width) {
    // At least one byte is taken each time, so the loop also moves on when no sequence length can
    // be told. A sequence of several bytes counts as one character: at width 8, "Kavdron POS"
    // becomes "Kavdron " and "Total" gets three spaces.
    std::size_t len = std::max<std::size_t>(1, platform::text::sequence_length(line, pos));
    out.append(line.substr(pos, len));
    pos += len;
    ++chars;
  }
  // chars cannot exceed width here, so the unsigned subtraction does not wrap.
  out.append(width - chars, ' ');
  return out;
}

platform::Result<void, std::string> send(platform::serial::Port& port, const PoleDisplayProfile& profile,
                                         const std::vector<std::string>& lines) {
  (void)port.set_rts(true);  // not every port has the line
  if (auto w = port.write_all(profile.clear_command); !w)
    return platform::err(fmt::format("Clear command failed: {}", w.error().message));
  // Surplus lines are dropped and missing ones are not made up. With a count of 0 the display is
  // only cleared.
  std::size_t n = std::min<std::size_t>(profile.line_count, lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto w = port.write_all(fit(lines[i], profile.line_width)); !w)
      return platform::err(fmt::format("Write line {} failed: {}", i, w.error().message));
    if (i + 1 < n) {
      if (auto w = port.write_all(profile.line_break_command); !w)
        return platform::err(fmt::format("Line break failed: {}", w.error().message));
    }
  }
  return {};
}

}  // namespace

std::string device_path(std::string_view port_name) {
  // Cuts a description off the name: "/dev/ttyUSB0 (USB Serial)" gives "/dev/ttyUSB0". Without "
  // (" the cut is npos and substr keeps the whole name.
  auto cut = port_name.find(" (");
  return std::string(platform::text::trim_white_space(port_name.substr(0, cut)));
}

std::uint64_t take_ticket(const std::string& path) {
  auto& t = tickets();
  std::uint64_t ticket = t.next.fetch_add(1) + 1;
  std::lock_guard lock(t.mu);
  // Replacing the port's entry is what makes an earlier, still waiting write overtaken.
  t.newest.insert_or_assign(path, ticket);
  return ticket;
}

std::uint64_t newest_ticket(const std::string& path) {
  auto& t = tickets();
  std::lock_guard lock(t.mu);
  auto it = t.newest.find(path);
  return it == t.newest.end() ? 0 : it->second;
}

platform::Result<void, std::string> write_to_port(std::optional<std::uint64_t> ticket, PoleDisplayProfile profile,
                                                  std::vector<std::string> lines) {
  // This must be the same key that take_ticket was given, or the write would not find its entry
  // and would count as overtaken.
  const std::string path = device_path(profile.port_name);
  auto overtaken = [&] {
    auto& t = tickets();
    std::lock_guard tl(t.mu);
    auto it = t.newest.find(path);
    // A missing entry also means overtaken: a later write has finished and removed it. The ticket
    // is dereferenced here, so callers test that there is one first.
    return it == t.newest.end() || it->second != *ticket;
  };
  // An overtaken write stays overtaken: it need not wait for the port, holding a thread.
  if (ticket && overtaken()) return {};
  std::lock_guard lock(port_lock());
  // The wait for the port can be long, so the ticket is checked again. If write 1 is running while
  // 2 waits and 3 arrives, 2 ends here as a success without touching the port.
  if (ticket && overtaken()) return {};
  // The newest write of the port is done with, whatever its outcome.
  struct Done {
    const std::string& path;
    std::optional<std::uint64_t> ticket;
    ~Done() {
      if (!ticket) return;
      auto& t = tickets();
      std::lock_guard tl(t.mu);
      // A newer write may have replaced the entry during this one; its ticket differs and has to
      // stay, or that write would be dropped. Locals end in reverse order, so the port closes
      // first, then the entry goes, and the port lock is released last.
      if (auto it = t.newest.find(path); it != t.newest.end() && it->second == *ticket) t.newest.erase(it);
    }
  } done{path, ticket};

  auto port = platform::serial::Port::open(path, {profile.baud_rate, kWriteTimeout});
  if (!port) return platform::err(fmt::format("Cannot open {}: {}", path, port.error().message));
  return send(*port, profile, lines);  // the port closes on the way out
}

platform::rt::Task<platform::Result<void, std::string>> write_off_main(std::optional<std::uint64_t> ticket,
                                                                       PoleDisplayProfile profile,
                                                                       std::vector<std::string> lines) {
  // The job owns the profile and lines, as it runs on another thread; mutable lets it move them
  // onward.
  auto job = [ticket, profile = std::move(profile), lines = std::move(lines)]() mutable {
    return write_to_port(ticket, std::move(profile), std::move(lines));
  };
  std::string failure;
  try {
    auto work = device_io(std::move(job));
    co_return co_await std::move(work);
  } catch (const std::exception& e) {
    // An exception from starting or running the job becomes an ordinary error text, so both
    // commands have one kind of failure to handle.
    failure = e.what();
  }
  co_return platform::err(fmt::format("Display task failed: {}", failure));
}

platform::rt::Task<platform::shell::CommandResult> write_pole_display(PoleDisplayProfile profile,
                                                                      std::vector<std::string> lines) {
  std::string port_name = profile.port_name;
  // Drawn before the job goes to the pool, so a write already waiting there learns of this one
  // even if no thread is free yet. The name is copied above because the profile is moved away
  // below.
  std::uint64_t ticket = take_ticket(device_path(port_name));
  auto work = write_off_main(ticket, std::move(profile), std::move(lines));
  auto done = co_await std::move(work);
  if (!done) {
    platform::log::warn(kTarget, "pole display: write to {} failed: {}", port_name, done.error());
    co_return platform::shell::fail(done.error());
  }
  co_return platform::shell::ok(nullptr);
}

platform::rt::Task<platform::shell::CommandResult> test_pole_display(PoleDisplayProfile profile) {
  std::string port_name = profile.port_name;
  std::uint32_t baud = profile.baud_rate;
  // Without a ticket the test neither gets skipped nor overtakes a waiting page write, though it
  // still waits its turn for the port. On a display with one line only the first text appears.
  auto work = write_off_main(std::nullopt, std::move(profile), {"Kavdron POS", "Test OK"});
  auto done = co_await std::move(work);
  if (!done) {
    platform::log::warn(kTarget, "pole display: test on {} at {} baud failed: {}", port_name, baud, done.error());
    co_return platform::shell::fail(done.error());
  }
  co_return platform::shell::ok(nullptr);
}

}  // namespace app_lib::commands::pole_display
