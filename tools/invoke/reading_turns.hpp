#pragma once
// Two threads take turns reading the request lines of one source. The thread holding the
// turn reads a line and handles it; while handling it, it may pass the turn to the other
// thread and go on with work that blocks (a database body), so that work costs no hand-over
// between threads and a request sent behind it is still read at once.
#include <functional>
#include <string_view>

#include "tools/invoke/protocol.hpp"

namespace kavdron_invoke {

// `pass` gives the turn to the other thread when that one waits for it, and answers whether
// the calling thread is now free of reading (true once given; false while the other thread
// is busy with a line of its own, and the caller must not block). The line is valid until
// the turn is given: copy what is needed of it first.
using OnLine = std::function<void(std::string_view line, const std::function<bool()>& pass)>;

// Handles every line of the source on the calling thread and one more, in turns; returns
// at the end of input once both threads are done with their lines. Lines are taken in
// order: a line is read only after the one before it was handled or its turn passed.
void read_in_turns(LineSource& source, const OnLine& on_line);

}  // namespace kavdron_invoke
