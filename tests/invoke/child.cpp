/*
 * Starts programs with fork and execve and turns their end into an Outcome. run() feeds and
 * collects through temporary files, so large output cannot block on a full pipe; Running uses
 * pipes, so a test can talk to the program while it runs, and its standard error stays the
 * parent's.
 */
#include "tests/invoke/child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace invoke_test {

namespace {

// The pointers borrow from `v`, which must outlive them unchanged; execve needs the closing null.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string temp_file(const std::string& content) {
  char tmpl[] = "/tmp/kavdron-child-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
  ::close(fd);
  return tmpl;
}

Outcome status_of(int status) {
  Outcome o;
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o;
}

}  // namespace

Outcome run(const std::string& program, const Options& options) {
  std::string in_path = temp_file(options.input);
  std::string out_path = temp_file("");
  std::string err_path = temp_file("");
  std::vector<std::string> argv = {program};
  auto args = c_strings(argv);
  auto env = c_strings(options.env);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.close_stdout) close(1);
    for (int fd : {in, out, err}) close(fd);
    execve(program.c_str(), args.data(), env.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers that fork
    // copied from the test.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o = status_of(status);
  o.out = slurp(out_path);
  o.err = slurp(err_path);
  for (const auto& p : {in_path, out_path, err_path}) unlink(p.c_str());
  return o;
}

Running::Running(const std::string& program, const std::vector<std::string>& env_vars) {
  int in[2], out[2];
  // Close-on-exec drops the pipe ends at execve, while the dup2 copies stay open. Otherwise the
  // child would hold the write end of its own input and never see it end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argv = {program};
  auto args = c_strings(argv);
  auto env = c_strings(env_vars);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execve(program.c_str(), args.data(), env.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Running::~Running() {
  close_input();
  if (pid_ > 0) wait();
  if (out_ >= 0) ::close(out_);
}

void Running::write(const std::string& text) {
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
}

std::string Running::read_line() {
  for (;;) {
    // One read may bring several lines: from "a\nb" this returns "a\n" and keeps "b" for the next
    // call. At the end of output the remainder comes back without a newline, then empty strings.
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl + 1);
      buffered_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      std::string rest = std::move(buffered_);
      buffered_.clear();
      return rest;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

void Running::close_input() {
  if (in_ >= 0) ::close(in_);
  // Makes a second call harmless; wait() and the destructor both call this.
  in_ = -1;
}

Outcome Running::wait() {
  close_input();
  // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
  std::string rest = std::move(buffered_);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_, buf, sizeof buf)) > 0) rest.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid_, &status, 0);
  // Tells the destructor that the child is already reaped.
  pid_ = -1;
  Outcome o = status_of(status);
  o.out = std::move(rest);
  return o;
}

}  // namespace invoke_test
