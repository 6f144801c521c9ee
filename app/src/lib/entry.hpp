#pragma once

namespace app_lib::entry {

// The process's start-up duties, before anything else runs: standard input,
// output and error reopened on /dev/null when closed, SIGPIPE ignored (writes to
// a closed pipe or socket then fail instead of ending the process), a stack
// overflow of the calling thread turned into a clear fatal error, the allocator's
// hold on freed memory bounded (platform/core/memory.hpp), the calling thread named "main".
void prepare_process();

}  // namespace app_lib::entry
