/*
 * Runs a dbus-daemon as a child process, on a socket in the object's own temporary folder. The
 * constructor writes the configuration, forks, and reads the daemon's address from a pipe, so a
 * constructed object has an address to connect to. The destructor sends SIGTERM and waits for the
 * child.
 */
#include "tests/support/private_bus.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace kv_test {

PrivateBus::PrivateBus() {
  const auto config = dir_ / "bus.conf";
  {
    // The inner block closes the stream, so the file is complete on disk before the daemon reads
    // it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n"
        << "  <listen>unix:path=" << (dir_ / "socket").string() << "</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
  }
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Survives the exec, so the daemon gets SIGTERM even if the test dies without running the
    // destructor. The kernel ties this to the thread that forked, which must therefore outlive the
    // bus.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string conf = "--config-file=" + config.string();
    execlp("dbus-daemon", "dbus-daemon", conf.c_str(), "--nofork", "--print-address", nullptr);
    // Reached only when exec fails. _exit skips the exit handlers copied from the parent, and the
    // pipe's end leaves the address empty there.
    _exit(127);
  }
  // While the parent held a write end of its own, the read below would never see end of file if
  // the child died.
  close(fds[1]);
  // The daemon prints its address once it listens.
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
  close(fds[0]);
  if (address_.empty()) {
    // The destructor does not run when a constructor throws, so the child is ended and reaped
    // here.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dbus-daemon did not start");
  }
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace kv_test
