#pragma once
// Runs a program with a given environment and standard input, and collects
// its output and exit status.
#include <string>
#include <vector>

namespace invoke_test {

struct Outcome {
  int exit_code = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct Options {
  std::vector<std::string> env;  // "NAME=value"
  std::string input;
  bool close_stdout = false;
};

Outcome run(const std::string& program, const Options& options);

// A child whose standard input stays open until close_input().
class Running {
 public:
  Running(const std::string& program, const std::vector<std::string>& env);
  ~Running();
  void write(const std::string& text);
  // Reads standard output up to and including the next newline.
  std::string read_line();
  void close_input();
  // Waits for the exit; the rest of standard output is returned in out.
  Outcome wait();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace invoke_test
