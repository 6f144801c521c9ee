#include "tools/invoke/reading_turns.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using kavdron_invoke::LineSource;
using kavdron_invoke::read_in_turns;

// A pipe holding `text`, closed behind it.
struct Input {
  explicit Input(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd = fds[0];
    writer = std::thread([fd = fds[1], text] {
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~Input() {
    writer.join();
    ::close(read_fd);
  }
  int read_fd;
  std::thread writer;
};

// Until the partner waits for the turn (it may still be starting), then true.
void pass_when_partner_waits(const std::function<bool()>& pass) {
  while (!pass()) std::this_thread::sleep_for(1ms);
}

// Every line is handled once, in the order read, whether its turn was passed or not, and a
// passed turn answers true again when asked twice.
TEST(ReadingTurns, EveryLineIsHandledOnceInOrder) {
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 500; ++i) {
    want.push_back("line " + std::to_string(i));
    text += want.back() + "\n";
  }
  Input input(text);
  LineSource source(input.read_fd);
  std::mutex mu;
  std::vector<std::string> got;
  std::vector<std::thread::id> threads;
  read_in_turns(source, [&](std::string_view line, const std::function<bool()>& pass) {
    std::size_t count;
    {
      std::lock_guard lock(mu);
      got.emplace_back(line);
      count = got.size();
      if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
        threads.push_back(std::this_thread::get_id());
    }
    if (count == 3) pass_when_partner_waits(pass);
    if (count % 3 == 0 && pass()) {
      EXPECT_TRUE(pass());
      std::this_thread::sleep_for(100us);  // blocking work, as a database body
    }
  });
  EXPECT_EQ(got, want);
  EXPECT_EQ(threads.size(), 2u) << "passed turns go to the other thread";
}

// A handler that passed its turn may block: the next lines are read and handled meanwhile,
// and while it blocks there is nobody to pass to, so the reader of those lines keeps its turn.
TEST(ReadingTurns, ABlockedHandlerLeavesTheNextLinesToTheOtherThread) {
  Input input("block\ncheck\nrelease\n");
  LineSource source(input.read_fd);
  std::promise<void> released;
  auto release = released.get_future();
  std::vector<std::string> order;
  std::mutex mu;
  bool check_could_pass = true;
  read_in_turns(source, [&](std::string_view line, const std::function<bool()>& pass) {
    const std::string name(line);
    if (name == "block") {
      pass_when_partner_waits(pass);
      EXPECT_EQ(release.wait_for(60s), std::future_status::ready) << "the next lines were not read";
    } else if (name == "check") {
      check_could_pass = pass();
    } else {
      {
        std::lock_guard lock(mu);
        order.push_back(name);
      }
      released.set_value();
      return;
    }
    std::lock_guard lock(mu);
    order.push_back(name);
  });
  EXPECT_FALSE(check_could_pass) << "the only other thread was blocked";
  EXPECT_EQ(order, (std::vector<std::string>{"check", "release", "block"}));
}

// A line written only after the turn was given (nothing waits in the buffer) is still read
// by the other thread while the first one blocks.
TEST(ReadingTurns, ALineWrittenAfterTheTurnWasGivenIsReadAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::promise<void> passed, released;
  auto release = released.get_future();
  std::thread writer([fd = fds[1], done = passed.get_future()]() mutable {
    const std::string first = "block\n", second = "release\n";
    EXPECT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    done.wait();
    EXPECT_EQ(::write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ::close(fd);
  });
  LineSource source(fds[0]);
  read_in_turns(source, [&](std::string_view line, const std::function<bool()>& pass) {
    if (line == "block") {
      pass_when_partner_waits(pass);
      passed.set_value();
      EXPECT_EQ(release.wait_for(60s), std::future_status::ready) << "the line after the turn was not read";
    } else {
      released.set_value();
    }
  });
  writer.join();
  ::close(fds[0]);
}

// The end of input ends both threads, also while one of them blocks in a handler.
TEST(ReadingTurns, EndOfInputWaitsForAHandlerStillRunning) {
  Input input("slow\nlast");
  LineSource source(input.read_fd);
  std::atomic<bool> slow_done{false};
  std::vector<std::string> seen;
  std::mutex mu;
  read_in_turns(source, [&](std::string_view line, const std::function<bool()>& pass) {
    const std::string name(line);
    {
      std::lock_guard lock(mu);
      seen.push_back(name);
    }
    if (name == "slow") {
      pass_when_partner_waits(pass);
      std::this_thread::sleep_for(50ms);
      slow_done = true;
    }
  });
  EXPECT_TRUE(slow_done);
  EXPECT_EQ(seen, (std::vector<std::string>{"slow", "last"}));
}

}  // namespace
