/*
 * Opens hosts on temporary data folders and checks what opening leaves on disk, in the log and in
 * the pool's options. Several tests prepare the folder first, with an active_user file or a folder
 * in a file's place, to see which database is chosen or which error comes back. The last two need
 * no host and check the id rule and the path rule that the choice rests on.
 */
#include <string>

#include "host_fixture.hpp"

namespace kavdron_sync_host::testing {
namespace {

using nlohmann::json;

TEST_F(HostTest, FreshDataFolderOpensTheGuestFileInWalMode) {
  // Must exist before the host is opened, as the line looked for is logged during opening.
  platform::log::Capture log;
  auto host = open_host();
  ASSERT_TRUE(host);
  EXPECT_TRUE(std::filesystem::exists(data() / "guest.db"));
  // SQLite keeps this file beside a WAL database while it is in use and normally removes it when
  // the last connection closes, so the host must still be alive here.
  EXPECT_TRUE(std::filesystem::exists(data() / "guest.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(data() / "active_user"));
  EXPECT_EQ(host->db().active_user(), std::nullopt);
  EXPECT_TRUE(log.contains("local db: opening " + (data() / "guest.db").string()));
  auto recs = log.records();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.front().target, "kavdron_sync_host::db");
  EXPECT_EQ(recs.front().level, platform::log::Level::Info);
}

TEST_F(HostTest, EveryConnectionCarriesThePragmas) {
  auto host = open_host();
  ASSERT_TRUE(host);
  // In SQLite's terms synchronous 1 is NORMAL and temp_store 2 is MEMORY; a negative cache_size
  // counts KiB, so -65536 is 64 MiB, and the mmap_size is 512 MiB in bytes.
  struct Case {
    const char* pragma;
    json want;
  } cases[] = {
      {"journal_mode", "wal"}, {"foreign_keys", 1},        {"synchronous", 1},
      {"cache_size", -65536},  {"mmap_size", 536870912}, {"temp_store", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pragma);
    EXPECT_EQ(rows(*host, std::string("PRAGMA ") + c.pragma), json::array({{{c.pragma, c.want}}}));
  }
  const auto& o = host->db().pool()->options();
  EXPECT_EQ(o.max_connections, 6u);
  EXPECT_EQ(o.acquire_timeout, std::chrono::seconds(30));
  EXPECT_EQ(o.idle_timeout, std::chrono::seconds(600));
  EXPECT_EQ(o.max_lifetime, std::chrono::seconds(1800));
  EXPECT_EQ(o.busy_timeout, std::chrono::seconds(5));
  EXPECT_TRUE(o.test_before_acquire);
}

TEST_F(HostTest, ActiveUserFileChoosesTheFileAtOpening) {
  // Content that is no valid id after trimming falls back to the guest file instead of failing the
  // opening: 128 letters still name a user file, 129 do not.
  struct Case {
    const char* name;
    std::string content;
    std::string want_file;  // relative to the data folder
  } cases[] = {
      {"spaces and newline", "  u_1-x \n", "users/u_1-x.db"},
      {"128 letters", std::string(128, 'a'), "users/" + std::string(128, 'a') + ".db"},
      {"empty", "", "guest.db"},
      {"129 bytes", std::string(129, 'a'), "guest.db"},
      {"full stop", "a.b", "guest.db"},
      {"path", "../x", "guest.db"},
      {"not UTF-8", "a\xff", "guest.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own per case, so a database made by an earlier case cannot satisfy the
    // exists check. Declared before host, it is destroyed after it.
    platform::sqlite::testing::TempDir dir;
    put(dir / "active_user", c.content);
    auto host = rt::block_on(Host::open(dir.path()));
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ((*host)->db().pool()->options().path, dir / c.want_file);
    EXPECT_TRUE(std::filesystem::exists(dir / c.want_file));
    EXPECT_EQ(slurp(dir / "active_user"), c.content);  // never rewritten by opening
  }
}

TEST_F(HostTest, AFolderNamedActiveUserMeansNoUser) {
  // The path exists but cannot be read as a file; opening takes that as no user, not as an error.
  std::filesystem::create_directory(data() / "active_user");
  auto host = rt::block_on(Host::open(data()));
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ((*host)->db().active_user(), std::nullopt);
  EXPECT_EQ((*host)->db().pool()->options().path, data() / "guest.db");
}

TEST_F(HostTest, OpeningCreatesAMissingDataFolder) {
  // Two levels are missing, so the parents have to be created as well.
  const auto nested = data() / "not" / "there";
  auto host = rt::block_on(Host::open(nested));
  ASSERT_TRUE(host) << host.error();
  EXPECT_TRUE(std::filesystem::exists(nested / "guest.db"));
}

TEST_F(HostTest, OpenFailsWithThePoolErrorText) {
  std::filesystem::create_directories(data() / "guest.db");  // a folder where the file should be
  auto host = rt::block_on(Host::open(data()));
  ASSERT_FALSE(host);
  // Code 14 is SQLITE_CANTOPEN, which SQLite gives because the path is a directory.
  EXPECT_EQ(host.error(), "error returned from database: (code: 14) unable to open database file");
}

TEST(SafeId, AcceptsOnlyAsciiLettersDigitsDashAndUnderscore) {
  struct Case {
    // A std::string so that one case can hold a zero byte: built with length 3, "a\0b" keeps all
    // its bytes, while the bare literal would end at "a" and be accepted.
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},      {std::string(128, 'Z'), true}, {"A-z_09", true}, {"", false},
      {std::string(129, 'a'), false}, {"a.b", false}, {"a/b", false}, {" a", false},
      {"\u00e9", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(db::safe_id(c.id).has_value(), c.ok);
  }
}

TEST(PathFor, GuestAndUserFiles) {
  EXPECT_EQ(db::path_for("/d", std::nullopt), std::filesystem::path("/d/guest.db"));
  // User files sit in a folder of their own, so a user whose id is "guest" does not share the
  // guest file.
  EXPECT_EQ(db::path_for("/d", std::string("u1")), std::filesystem::path("/d/users/u1.db"));
}

}  // namespace
}  // namespace kavdron_sync_host::testing
