#include "tools/invoke/line_writer.hpp"

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kavdron_invoke::LineWriter;

// Lines written at once and lines left to the writer's thread come out whole and in
// push order, also when the reader is slow to start and the pipe fills up.
TEST(LineWriter, ShortAndLongLinesKeepTheirOrderThroughAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i)
    lines.push_back(std::to_string(i) + std::string(i % 7 == 0 ? 9000 : i % 5, 'x') + "\n");
  std::string expected;
  for (const auto& l : lines) expected += l;
  {
    LineWriter writer(fds[1]);
    for (const auto& l : lines) writer.push(l);  // far more than a pipe holds: most wait in the queue
    std::string got;
    char buf[65536];
    while (got.size() < expected.size()) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, expected);
    writer.push("late\n");  // nothing queued now: written from here
    std::string late(5, '\0');
    ASSERT_EQ(::read(fds[0], late.data(), late.size()), 5);
    EXPECT_EQ(late, "late\n");
  }
  ::close(fds[0]);
}

}  // namespace
