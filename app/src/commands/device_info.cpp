/*
 * Reports the computer's name and operating system as a small JSON object. The system queries sit
 * behind two callables, so device_info holds the fallback rules and works with whatever reads it
 * is given, while get_device_info supplies the real ones.
 */
#include "app/src/commands/device_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/core/text.hpp"

namespace app_lib::commands::device_info {

namespace {
// This build runs on Linux: the kernel's name when uname cannot say.
constexpr std::string_view kFallbackOs = "Linux";
}  // namespace

SystemReads system_reads() {
  return SystemReads{
      [] () -> std::optional<std::string> {
        // gethostname may leave a cut-off name without a terminator. It is told one byte less than
        // the buffer holds, so the last byte stays zero.
        std::vector<char> buf(HOST_NAME_MAX + 2, '\0');
        if (gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
        return std::string(buf.data(), strnlen(buf.data(), buf.size()));
      },
      [] () -> std::optional<std::string> {
        utsname u{};
        if (uname(&u) != 0) return std::nullopt;
        return std::string(u.sysname, strnlen(u.sysname, sizeof u.sysname));
      },
  };
}

std::string strip_local(std::string_view name) {
  constexpr std::string_view kLocal = ".local";
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  for (;;) {
    // The search goes on after each hit and does not look again at text joined by a removal:
    // ".lo.localcal" becomes ".local".
    std::size_t hit = name.find(kLocal, pos);
    if (hit == std::string_view::npos) break;
    out.append(name.substr(pos, hit - pos));
    pos = hit + kLocal.size();
  }
  out.append(name.substr(pos));
  return out;
}

nlohmann::ordered_json device_info(const SystemReads& reads) {
  std::string device = "Unknown Device";
  // A name that is not UTF-8 counts as no name, because nlohmann's default dump throws on such
  // strings.
  if (auto host = reads.host_name(); host && platform::text::valid_utf8(*host)) device = strip_local(*host);

  std::string os(kFallbackOs);
  if (auto sys = reads.os_type()) os = *sys;
  // A failed read keeps "Linux"; only a value that was read but is not UTF-8 becomes "Unknown OS".
  if (!platform::text::valid_utf8(os)) os = "Unknown OS";
  if (os == "Darwin") os = "macOS";

  nlohmann::ordered_json out;
  out["device_name"] = device;
  out["os"] = os;
  return out;
}

platform::shell::CommandResult get_device_info() {
  return platform::shell::ok(device_info(system_reads()));
}

}  // namespace app_lib::commands::device_info
