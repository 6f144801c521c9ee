/*
 * Checks reading and writing the active_user file in temporary folders: reading trims both ends
 * and gives nothing for a missing file or one that is not UTF-8, while writing replaces the whole
 * content or fails with the system's error text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/active_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace kavdron_sync_host::db {
namespace {

using kv_test::TempDir;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ActiveUserFile, ReadTrimsUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "u1", "u1"},
      {"spaces and newline", "  u1 \r\n", "u1"},
      {"no-break space and ideographic space", "\u00a0u1\u3000", "u1"},
      {"line separator and NEL", "\u2028u1\u0085", "u1"},
      {"inner space kept", " a b ", "a b"},
      {"zero-width space is not white space", "\u200bu1", "\u200bu1"},
      {"only white space", " \t\n", ""},
      {"not UTF-8", "u1\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps one case from reading another's file. The stream below is a
    // temporary, so the content is flushed and closed before the read.
    kv_test::TempDir dir;
    { std::ofstream(dir / "active_user", std::ios::binary) << c.content; }
    EXPECT_EQ(read_active_user(dir.path()), c.want);
  }
  kv_test::TempDir empty;
  // A missing file gives no value, whereas a file of white space alone gives an empty string.
  EXPECT_EQ(read_active_user(empty.path()), std::nullopt);
}

TEST(ActiveUserFile, WriteReplacesTheContentExactlyAndLeavesNoTemporaryFile) {
  // The old content is longer than the new, so a write that did not truncate would leave a tail
  // behind.
  kv_test::TempDir dir;
  { std::ofstream(dir / "active_user") << "a-much-longer-previous-user-id\n"; }
  ASSERT_TRUE(write_active_user(dir.path(), "u2"));
  EXPECT_EQ(slurp(dir / "active_user"), "u2");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(ActiveUserFile, WriteFailureIsTheFileSystemText) {
  kv_test::TempDir dir;
  auto r = write_active_user(dir / "missing-folder", "u1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kavdron_sync_host::db
