#pragma once
// A program driven one JSON line at a time over pipes: write a request line, read its
// reply line. For the benchmarks that set our driver beside a peer in another runtime.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavdron_bench {

class LineChild {
 public:
  // argv[0] is looked up on PATH; `env` replaces the environment ("K=V").
  LineChild(std::vector<std::string> argv, std::vector<std::string> env);
  ~LineChild();  // closes its input and waits for it to exit
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  bool running() const { return pid_ > 0; }
  // Writes `line` (which ends in "\n") and answers the next line read, without its "\n";
  // empty when the child went away.
  std::string call(std::string_view line);

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // the child's standard input
  int out_ = -1;  // its standard output
  std::string pending_;
};

}  // namespace kavdron_bench
