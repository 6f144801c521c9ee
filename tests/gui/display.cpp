/*
 * Starts a private X server for the tests, points the environment at it, and inspects its screen
 * through command-line tools. The constructor forks the server and learns its display number over
 * a pipe; the destructor stops it. The environment has to be set before GTK opens its display,
 * while the window queries name their display explicitly.
 */
#include "tests/gui/display.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

namespace kv_test::gui {

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The server ends with the test program even when nobody stops it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the write end closed, a server that dies early gives end of file
  // here instead of a full timeout.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 15 seconds apply to each byte, not the whole number; "99" and a newline become ":99".
  while (poll(&p, 1, 15000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
}

void use_display(const std::string& display, const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(v);
}

Xvfb::~Xvfb() {
  // After a failed fork the pid is -1, which kill would take as every process it may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace

std::vector<WindowInfo> windows_named(const std::string& display, const std::string& title) {
  // Lines like:   0x600007 "Kavdron": ("kavdron-pos" "Kavdron-pos")  800x600+0+0  +0+0
  std::string out = run("xwininfo -display " + display + " -root -children 2>/dev/null");
  std::vector<WindowInfo> found;
  std::regex line("0x[0-9a-f]+ \"([^\"]*)\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    const auto& m = *it;
    if (m[1] != title) continue;
    // 800x600+10+20 gives x 10, y 20, width 800, height 600: position comes from the later groups.
    found.push_back({m[1], std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])});
  }
  return found;
}

bool screenshot(const std::string& display, const std::string& path) {
  std::string cmd = "import -display " + display + " -window root '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kv_test::gui
