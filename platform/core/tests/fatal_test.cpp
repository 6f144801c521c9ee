#include "platform/core/fatal.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FatalDeathTest, OneRecordWithTheCallersPlaceOnStandardErrorThenAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int line = __LINE__ + 1;
  EXPECT_EXIT(platform::fatal("the ledger lost a row"), ::testing::KilledBySignal(SIGABRT),
              "\\[fatal\\]\\[ERROR\\] the ledger lost a row \\(fatal_test\\.cpp:" + std::to_string(line) + "\\)");
}

// Once the log writes to standard output and a file, the record still reaches standard
// error, and the file keeps it too.
TEST(FatalDeathTest, ReachesStandardErrorAndTheFileWhateverTheLogConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Beside the test program: the death test's child runs this body again, in a process of
  // its own, and must name the same file.
  const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / "fatal_test.log";
  fs::remove(file);
  EXPECT_EXIT(
      {
        platform::log::Config config;
        config.to_stdout = true;
        config.file = file;
        platform::log::init(config);
        platform::fatal("no randomness");
      },
      ::testing::KilledBySignal(SIGABRT), "\\[fatal\\]\\[ERROR\\] no randomness");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[fatal][ERROR] no randomness (fatal_test.cpp:"), std::string::npos) << text.str();
  fs::remove(file);
}

}  // namespace
