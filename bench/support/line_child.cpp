/*
 * Starts a program with its standard input and output on two pipes and trades lines with it. The
 * members are set only after the spawn has succeeded, so a failed start leaves them at -1 and the
 * destructor does nothing. A call sends its whole line before it reads, and keeps what came after
 * the reply for the next call.
 */
#include "bench/support/line_child.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kavdron_bench {

LineChild::LineChild(std::vector<std::string> argv, std::vector<std::string> env) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) return;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], STDOUT_FILENO);
  // Without this the child would hold the write end of its own input and never see end of file
  // there.
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends, so that a read gives 0 once the child has exited.
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) {
    close(to_child[1]);
    close(from_child[0]);
    return;
  }
  pid_ = pid;
  in_ = to_child[1];
  out_ = from_child[0];
}

LineChild::~LineChild() {
  // Input is closed before the wait: end of file is the child's signal to exit.
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string LineChild::call(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = write(in_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string reply = pending_.substr(0, nl);
      // With "a\nb\n" pending, this call answers "a" and the next answers "b" without reading.
      pending_.erase(0, nl + 1);
      return reply;
    }
    char buf[65536];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace kavdron_bench
