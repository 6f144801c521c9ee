#pragma once
// Running a program with an argument list (no shell), inheriting the environment,
// and waiting for it within a time limit.
#include <chrono>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::process {

struct Exit {
  bool normal = false;  // exited by itself (not by a signal or the time limit)
  int code = -1;
  bool timed_out = false;
  bool success() const { return normal && code == 0; }
};

// Starts `program` (a path) with `args` in a process group of its own and waits at most
// `limit`; past it the whole group is killed. The error is the start failure's text.
Result<Exit, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit);

// The first "dir/name" on the colon-separated search path that is an executable file.
std::string find_on_path(const std::string& name, const std::string& search_path);

}  // namespace platform::process
