/*
 * Runs a child program to its end or to a time limit, and finds programs on a search path. The
 * child gets its own process group, and the caller's thread polls for its exit with growing
 * pauses; at the limit the whole group is killed and the child reaped.
 */
#include "platform/core/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform::process {

namespace {
Exit exit_of(int status) {
  Exit e;
  // A child ended by a signal has no exit status, so it gets -1.
  e.normal = WIFEXITED(status);
  e.code = e.normal ? WEXITSTATUS(status) : -1;
  return e;
}
}  // namespace

Result<Exit, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child the leader of a new group, which lets kill(-pid) below reach its
  // descendants in that group too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  // The child would otherwise inherit the signals blocked in the calling thread.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself.
  if (rc != 0) return err(std::error_code(rc, std::system_category()).message());

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return exit_of(status);
    if (got < 0 && errno != EINTR) return Exit{};
    // Checked after waitpid, so a child that has already ended reports its real status even at the
    // limit.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      Exit e;
      e.timed_out = true;
      return e;
    }
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16, then 20 ms: short programs return quickly and long ones cost
    // few wake-ups.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

std::string find_on_path(const std::string& name, const std::string& search_path) {
  // A name with a slash is taken as a path and not searched for.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  std::size_t start = 0;
  // For "/usr/bin:/bin" (13 characters) the start goes 0, 9, 14, and 14 ends the loop.
  while (start <= search_path.size()) {
    auto end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::string dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;  // an empty entry would mean the working folder; never search it
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
  }
  return {};
}

}  // namespace platform::process
