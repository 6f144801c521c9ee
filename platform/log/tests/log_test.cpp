/*
 * Tests the logger through its public calls: the line format, the target filter, captures, the
 * file's size cap, the standard output sink and writes from several threads. The logger is one
 * object for the whole process, so the fixture fixes its clock before each test and silences it
 * afterwards, and each test that writes records first calls init() with a configuration built by
 * file_config(). Expected lines can then be compared byte for byte, in captures and in the log
 * file read back from disk.
 */
#include "platform/log/log.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using platform::log::Config;
using platform::log::Level;

namespace {

// 2025-03-14 09:05:07 UTC
const auto kFixedTime = std::chrono::system_clock::time_point(std::chrono::seconds(1741943107));

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t count_lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "logs" directory is not made here, so init() has to create it before it can open the
    // file.
    file_ = dir_ / "logs" / "Kavdron POS.log";
    platform::log::set_clock([] { return kFixedTime; });
  }
  void TearDown() override {
    // With no file in the configuration, init() just closes the old descriptor, and this happens
    // before dir_ is destroyed. Standard output is off as well, so later records reach neither a
    // stream nor a file.
    platform::log::init(Config{.to_stdout = false});
    platform::log::set_clock({});
  }
  // The program's configuration, writing only to the file.
  Config file_config(std::size_t max = 40000) const {
    return Config{.info_targets = {"kavdron_sync_core", "kavdron_sync_host", "kavdron_desktop_core", "app_lib"},
                  .to_stdout = false,
                  .file = file_,
                  .max_file_bytes = max};
  }
  kv_test::TempDir dir_{"kv-log-test"};
  fs::path file_;
};

TEST_F(LogTest, RecordLineFormat) {
  EXPECT_EQ(platform::log::format_record(kFixedTime, Level::Info, "kavdron_sync_host::db", "opened"),
            "[2025-03-14][09:05:07][kavdron_sync_host::db][INFO] opened\n");
  // Fractions of a second are dropped, not rounded up.
  EXPECT_EQ(platform::log::format_record(kFixedTime + std::chrono::milliseconds(999), Level::Error, "x", ""),
            "[2025-03-14][09:05:07][x][ERROR] \n");

  const std::pair<Level, const char*> names[] = {{Level::Error, "ERROR"}, {Level::Warn, "WARN"},
                                                 {Level::Info, "INFO"},   {Level::Debug, "DEBUG"},
                                                 {Level::Trace, "TRACE"}};
  for (auto [level, name] : names) EXPECT_EQ(platform::log::level_name(level), name);
}

TEST_F(LogTest, WrittenRecordUsesInjectedClockAndFormatsArguments) {
  platform::log::init(file_config());
  platform::log::Capture cap;
  platform::log::info("app_lib::commands", "sync[{}]: {} rows", "shop-1", 42);
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, Level::Info);
  EXPECT_EQ(recs[0].target, "app_lib::commands");
  EXPECT_EQ(recs[0].message, "sync[shop-1]: 42 rows");
  EXPECT_EQ(recs[0].line, "[2025-03-14][09:05:07][app_lib::commands][INFO] sync[shop-1]: 42 rows\n");
  EXPECT_EQ(read_file(file_), recs[0].line);
}

TEST_F(LogTest, TargetFilter) {
  platform::log::init(file_config());
  // Some of the failing Info rows are near misses: after the 17 characters of "kavdron_sync_core"
  // comes "x" or ":x" instead of "::", or the target is shorter than the root, or the root is not
  // at its start. The Warn and Error rows pass through the global level, whatever their target.
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {Level::Info, "kavdron_sync_core", true},
      {Level::Info, "kavdron_sync_core::actor::work", true},
      {Level::Info, "kavdron_desktop_core::media", true},
      {Level::Info, "app_lib", true},
      {Level::Info, "kavdron_sync_corex", false},
      {Level::Info, "kavdron_sync_core:x", false},
      {Level::Info, "kavdron_sync", false},
      {Level::Info, "x::kavdron_sync_core", false},
      {Level::Info, "platform::http", false},
      {Level::Info, "", false},
      {Level::Debug, "kavdron_sync_core", false},
      {Level::Trace, "app_lib::x", false},
      {Level::Warn, "platform::http", true},
      {Level::Error, "sqlx", true},
      {Level::Warn, "kavdron_sync_host::db", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(platform::log::level_name(c.level)) + " " + c.target);
    EXPECT_EQ(platform::log::enabled(c.level, c.target), c.enabled);
    platform::log::Capture cap;
    platform::log::write(c.level, c.target, "m");
    EXPECT_EQ(cap.records().size(), c.enabled ? 1u : 0u);
  }
}

TEST_F(LogTest, GlobalLevelIsConfigurable) {
  auto cfg = file_config();
  cfg.global = Level::Debug;
  platform::log::init(cfg);
  EXPECT_TRUE(platform::log::enabled(Level::Debug, "anything"));
  EXPECT_FALSE(platform::log::enabled(Level::Trace, "app_lib"));
}

TEST_F(LogTest, CapturesAreIndependentAndScoped) {
  platform::log::init(file_config());
  platform::log::Capture outer;
  platform::log::warn("a", "one");
  {
    platform::log::Capture inner;
    platform::log::warn("a", "two");
    EXPECT_EQ(inner.records().size(), 1u);
    EXPECT_TRUE(inner.contains("two"));
    EXPECT_FALSE(inner.contains("one"));
  }
  platform::log::warn("a", "three");
  EXPECT_EQ(outer.records().size(), 3u);
  outer.clear();
  EXPECT_TRUE(outer.records().empty());
}

TEST_F(LogTest, FileAtLimitWhenOpenedIsBegunAnew) {
  const std::string record = "[2025-03-14][09:05:07][t][WARN] r\n";
  // The record is 34 bytes. From 39999 the write would reach 40033, past the cap of 40000, so the
  // file restarts before it; from 100 it reaches 134 and is appended. At 40000 and above, init()
  // has already emptied the file.
  struct Case {
    std::size_t existing;
    std::size_t size_after_open;
    std::string content_after_write;
  } cases[] = {
      {100, 100, std::string(100, 'x') + record},  // appended
      {39999, 39999, record},                      // kept at open, restarted by the write
      {40000, 0, record},
      {50000, 0, record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    fs::create_directories(file_.parent_path());
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << std::string(c.existing, 'x'); }
    // Closes the previous row's descriptor and reads the size afresh, which the logger needs
    // because the test has rewritten the file behind it.
    platform::log::init(file_config());
    EXPECT_EQ(fs::file_size(file_), c.size_after_open);
    platform::log::warn("t", "r");
    EXPECT_EQ(read_file(file_), c.content_after_write);
  }
}

TEST_F(LogTest, WriteThatWouldPassLimitRestartsFile) {
  platform::log::init(file_config());
  const std::string line = platform::log::format_record(kFixedTime, Level::Warn, "t", "");
  const std::size_t fixed = line.size();  // bytes of a record with an empty message
  // Fill the file to exactly 40000 bytes: the limit itself is allowed.
  std::size_t written = 0;
  // A record is 33 bytes plus its message, so each pass adds 1033. After 38 passes 39254 bytes are
  // written and 746 remain, which the next record fills with a message of 713. The remainder must
  // be at least `fixed`, or the unsigned subtraction would wrap.
  while (40000 - written >= fixed + 1000) {
    platform::log::warn("t", "{}", std::string(1000, 'a'));
    written += fixed + 1000;
  }
  platform::log::warn("t", "{}", std::string(40000 - written - fixed, 'b'));
  ASSERT_EQ(fs::file_size(file_), 40000u);
  // One more byte would pass it.
  platform::log::warn("t", "next");
  EXPECT_EQ(read_file(file_), "[2025-03-14][09:05:07][t][WARN] next\n");
  // Only one file exists.
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file_.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(LogTest, OversizedRecordGoesWholeIntoEmptyFile) {
  // The first record is 533 bytes, over the cap of 100, but the cap is not tested while the file
  // is empty. The 38-byte second record finds the file non-empty and restarts it.
  platform::log::init(file_config(100));
  const std::string big(500, 'z');
  platform::log::warn("t", "{}", big);
  EXPECT_EQ(read_file(file_), platform::log::format_record(kFixedTime, Level::Warn, "t", big));
  platform::log::warn("t", "small");
  EXPECT_EQ(read_file(file_), "[2025-03-14][09:05:07][t][WARN] small\n");
}

// Runs `body` with descriptor 1 replaced by `fd` (or closed when fd < 0), then restores it.
template <class F>
void with_stdout(int fd, F body) {
  // Text still buffered for standard output has to reach the real one before descriptor 1 is
  // swapped.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
  else ::close(STDOUT_FILENO);
  body();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

TEST_F(LogTest, StdoutAndFileReceiveTheSameLine) {
  auto cfg = file_config();
  cfg.to_stdout = true;
  platform::log::init(cfg);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The line is far smaller than a pipe's buffer, so the write finishes though nothing reads until
  // afterwards.
  with_stdout(fds[1], [] { platform::log::info("kavdron_sync_host::db", "local db: opened"); });
  ::close(fds[1]);
  char buf[256];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  const std::string expected = "[2025-03-14][09:05:07][kavdron_sync_host::db][INFO] local db: opened\n";
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), expected);
  EXPECT_EQ(read_file(file_), expected);
}

TEST_F(LogTest, UnwritableStdoutNeverStopsTheFile) {
  ::signal(SIGPIPE, SIG_IGN);  // as the process entry does
  auto cfg = file_config();
  cfg.to_stdout = true;

  struct Case {
    const char* name;
    int fd;
  };
  int devnull = ::open("/dev/null", O_RDWR);
  ASSERT_GE(devnull, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // no reader: writes fail with EPIPE
  int read_only = ::open("/dev/null", O_RDONLY);  // writes fail with EBADF
  const Case cases[] = {{"dev-null", devnull}, {"broken-pipe", pipe_fds[1]},
                        {"read-only", read_only}, {"closed", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a file, so the three lines counted below are its own.
    fs::remove(file_);
    // init() has to come before with_stdout(): open() returns the lowest free descriptor, so in
    // the "closed" row the log file could otherwise become descriptor 1 itself.
    platform::log::init(cfg);
    with_stdout(c.fd, [] {
      for (int i = 0; i < 3; ++i) platform::log::warn("app_lib", "record {}", i);
    });
    std::string content = read_file(file_);
    EXPECT_EQ(count_lines(content), 3u);
    EXPECT_NE(content.find("record 2"), std::string::npos);
  }
  ::close(devnull);
  ::close(pipe_fds[1]);
  ::close(read_only);
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  // The cap of 1 GiB keeps the file from restarting, so that all 3200 lines can be counted.
  platform::log::init(file_config(std::size_t{1} << 30));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The run of dots varies from 0 to 49 with the record number, so a line cut short or mixed
        // with another does not match its own number.
        platform::log::warn("app_lib::worker", "thread {} record {} {}", t, i, std::string(static_cast<std::size_t>(i % 50), '.'));
      }
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream in(read_file(file_));
  const std::string prefix = "[2025-03-14][09:05:07][app_lib::worker][WARN] thread ";
  std::vector<int> per_thread(kThreads, 0);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    int t = -1, i = -1, used = 0;
    // %n stores the offset reached and is not counted in the result, hence 2. For "3 record 52 .."
    // the scan gives t = 3, i = 52 and used = 12, which leaves the two dots that 52 % 50 calls
    // for.
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d record %d %n", &t, &i, &used), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line.substr(prefix.size() + static_cast<std::size_t>(used)), std::string(static_cast<std::size_t>(i % 50), '.')) << line;
    EXPECT_EQ(i, per_thread[t]++);  // each thread's records stay in order
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kPerThread);
}

TEST_F(LogTest, ConcurrentWritersAcrossRestartsKeepLinesWhole) {
  // A record is 73 bytes, so 27 of them take 1971 and the 28th would reach 2044 and restarts the
  // file. The 1200 records therefore leave 12 in the last file, whatever order the threads run in.
  platform::log::init(file_config(2000));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) platform::log::warn("t", "{}", std::string(40, 'w'));
    });
  }
  for (auto& th : threads) th.join();
  std::string content = read_file(file_);
  EXPECT_LE(content.size(), 2000u);
  const std::string expected = platform::log::format_record(kFixedTime, Level::Warn, "t", std::string(40, 'w'));
  ASSERT_EQ(content.size() % expected.size(), 0u);
  for (std::size_t i = 0; i < content.size(); i += expected.size()) {
    EXPECT_EQ(content.substr(i, expected.size()), expected);
  }
}

}  // namespace
