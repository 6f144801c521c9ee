// One running instance per user and application: the first instance holds an
// abstract Unix socket named after the identifier and the data folder; a later
// launch hands its arguments and working folder to it and exits.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/plugins/deep_links.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

namespace {

constexpr std::string_view kTarget = "platform::shell::plugins::single_instance";
constexpr std::size_t kMaxMessage = 1 << 20;

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string socket_name(const App& app, std::string_view name) {
  std::string key = app.context().identifier;
  if (auto dir = app.data_dir()) key += "\n" + dir->string();
  // Leading NUL: the abstract namespace, gone with the process.
  return fmt::format("{}{}/{:016x}", '\0', name, fnv1a(key));
}

socklen_t make_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

std::string own_cwd() {
  std::vector<char> buf(4096);
  if (!getcwd(buf.data(), buf.size())) return {};
  return buf.data();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void serve(int listener, App app, SecondInstance on_second) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      log::warn(kTarget, "single-instance: accept failed: {}", std::strerror(errno));
      return;
    }
    if (!same_user(fd)) {
      ::close(fd);
      continue;
    }
    std::string message;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      message.append(buf, static_cast<std::size_t>(n));
      if (message.size() > kMaxMessage) break;
    }
    ::close(fd);
    auto v = json::parse(message);
    if (!v || !v->is_object()) continue;
    std::vector<std::string> args;
    std::string cwd;
    if (const auto* a = v->find("args"); a && a->is_array())
      for (const auto& e : a->as_array())
        if (e.is_string()) args.push_back(e.as_string());
    if (const auto* c = v->find("cwd"); c && c->is_string()) cwd = c->as_string();
    app.post([app, on_second, args = std::move(args), cwd = std::move(cwd)] {
      // A link the system opens with a later launch is the deep-link plugin's, whatever the
      // program's own callback does with the launch.
      if (auto links = app.state<DeepLinks>()) links->take(args);
      if (on_second) on_second(args, cwd);
    });
  }
}

// Another instance of this user answers on the name: hand over and exit.
[[noreturn]] void hand_over(int fd) {
  nlohmann::json msg = {{"args", own_arguments()}, {"cwd", own_cwd()}};
  write_all(fd, json::dump_compact(msg));
  ::close(fd);
  log::info(kTarget, "single-instance: already running; handed over to the running instance");
  std::fflush(nullptr);
  _exit(0);
}

Result<void, Error> guard(const App& app, std::string_view instance_name, const SecondInstance& on_second) {
  std::string name = socket_name(app, instance_name);
  sockaddr_un addr;
  socklen_t len = make_address(name, addr);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    log::warn(kTarget, "single-instance: guard disabled: {}", std::strerror(errno));
    return {};
  }
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener, 8) == 0) {
    std::thread(serve, listener, app, on_second).detach();
    return {};
  }
  int bind_errno = errno;
  ::close(listener);
  if (bind_errno == EADDRINUSE) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      // Only hand over to our own user's instance; anyone may hold a name.
      if (same_user(fd)) hand_over(fd);
      log::warn(kTarget, "single-instance: guard disabled: the name is held by another user");
    }
    if (fd >= 0) ::close(fd);
    return {};
  }
  log::warn(kTarget, "single-instance: guard disabled: {}", std::strerror(bind_errno));
  return {};
}

}  // namespace

Plugin single_instance(std::string name, SecondInstance on_second) {
  Plugin p{"single-instance", nlohmann::ordered_json::object(), {}, {}};
  // A guard, not a start: a second launch must end before the log plugin opens the log file.
  p.guard = [name = std::move(name), on_second = std::move(on_second)](const App& app) {
    return guard(app, name, on_second);
  };
  return p;
}

}  // namespace platform::shell::plugins
