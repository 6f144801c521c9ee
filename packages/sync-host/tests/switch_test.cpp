/*
 * Tests switching the local database between the guest file and one file per user. A switch
 * involves the users folder, the active_user file, the pool and the sync slot, and the tests check
 * that these agree after success, refusal, failure and overlapping calls. Obstacles are made on
 * disk, by placing a plain file or a folder where the other kind is expected.
 */
#include <string>
#include <vector>

#include "kavdron_sync_host/commands.hpp"
#include "host_fixture.hpp"

namespace kavdron_sync_host::testing {
namespace {

using nlohmann::json;

// Gives "true" when the active file changed, "false" when the user was already active, and the
// message after "error: " when the switch failed.
std::string use(std::shared_ptr<Host> host, const std::string& id) {
  auto r = rt::block_on(commands::db_use_user(host, id));
  return r ? r->dump() : "error: " + r.error();
}

// Waits on the runtime until the background close of `pool` has begun.
void wait_closed(const platform::sqlite::Pool& pool) {
  while (!pool.is_closed()) rt::block_on(rt::sleep_for(std::chrono::milliseconds(1)));
}

TEST_F(HostTest, SwitchingFromGuestMakesTheUserActiveAcrossRestarts) {
  auto host = open_host();
  ASSERT_TRUE(host);
  ASSERT_EQ(exec(*host, "CREATE TABLE g(a); INSERT INTO g VALUES (1)"), "1");
  // Taken before the switch, because host->db().pool() returns the new user's pool afterwards.
  auto guest_pool = host->db().pool();

  platform::log::Capture log;
  EXPECT_EQ(use(host, "u1"), "true");
  EXPECT_TRUE(log.contains("local db: switching to " + (data() / "users" / "u1.db").string()));
  EXPECT_EQ(slurp(data() / "active_user"), "u1");
  EXPECT_TRUE(std::filesystem::exists(data() / "users" / "u1.db"));
  EXPECT_EQ(host->db().active_user(), std::optional<std::string>("u1"));
  EXPECT_EQ(host->db().pool()->options().path, data() / "users" / "u1.db");
  // A count of 0 shows that the user starts with an empty file: the guest's table g is not carried
  // over.
  EXPECT_EQ(rows(*host, "SELECT count(*) AS n FROM sqlite_master"), json::parse(R"([{"n":0}])"));
  ASSERT_EQ(exec(*host, "CREATE TABLE mine(a)"), "0");

  // A handle taken before the switch asks the closed pool and is refused.
  wait_closed(*guest_pool);
  auto late = rt::block_on(guest_pool->acquire());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "attempted to acquire a connection on a closed pool");

  // Neither a repeated nor a refused id may change the active user.
  EXPECT_EQ(use(host, "u1"), "false");
  EXPECT_EQ(use(host, "bad.id"), "error: invalid user id");
  EXPECT_EQ(use(host, ""), "error: invalid user id");
  EXPECT_EQ(host->db().active_user(), std::optional<std::string>("u1"));

  // Opens the same folder again, as a restart would. The table mine proves that the user's own
  // file was opened and not the guest one.
  auto again = rt::block_on(Host::open(data()));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->db().active_user(), std::optional<std::string>("u1"));
  EXPECT_EQ(rows(**again, "SELECT name FROM sqlite_master"), json::parse(R"([{"name":"mine"}])"));
}

TEST_F(HostTest, SameUserAgainLeavesTheFileUntouched) {
  // The trailing line feed is accepted when reading the id. It also serves as a marker: rewriting
  // the file would drop it, so its survival shows that nothing was written.
  put(data() / "active_user", "u1\n");
  auto host = open_host();
  ASSERT_TRUE(host);
  auto pool = host->db().pool();
  EXPECT_EQ(use(host, "u1"), "false");
  EXPECT_EQ(slurp(data() / "active_user"), "u1\n");
  // The very same pool must remain, not merely another one on the same path.
  EXPECT_EQ(host->db().pool(), pool);
  EXPECT_FALSE(pool->is_closed());
}

TEST_F(HostTest, FailingSwitchKeepsThePreviousFileActive) {
  auto host = open_host();
  ASSERT_TRUE(host);
  ASSERT_EQ(use(host, "u1"), "true");
  ASSERT_EQ(exec(*host, "CREATE TABLE keep(a); INSERT INTO keep VALUES (1)"), "1");
  // With a plain file in place of the folder, u2.db cannot be created. The connection already open
  // on u1.db keeps working, since renaming a folder does not disturb open files on POSIX systems.
  std::filesystem::rename(data() / "users", data() / "users-moved");
  put(data() / "users", "a plain file");

  EXPECT_EQ(use(host, "u2"), "error: error returned from database: (code: 14) unable to open database file");
  EXPECT_EQ(slurp(data() / "active_user"), "u1");
  EXPECT_EQ(host->db().active_user(), std::optional<std::string>("u1"));
  EXPECT_FALSE(host->db().pool()->is_closed());
  EXPECT_EQ(rows(*host, "SELECT count(*) AS n FROM keep"), json::parse(R"([{"n":1}])"));
}

TEST_F(HostTest, UnwritableActiveUserFileKeepsThePreviousFileActive) {
  auto host = open_host();
  ASSERT_TRUE(host);
  // A folder where the file should be: the rename over it fails.
  std::filesystem::create_directories(data() / "active_user" / "x");
  auto r = rt::block_on(commands::db_use_user(host, "u1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  // The guest file was active before, so no user may be reported and the pool must still point at
  // guest.db.
  EXPECT_EQ(host->db().active_user(), std::nullopt);
  EXPECT_EQ(host->db().pool()->options().path, data() / "guest.db");
}

// The slot's manager only ever matters as a reference the host holds: an aliasing handle
// lets the test see whether the host still holds it.
TEST_F(HostTest, SwitchEmptiesTheSyncSlotUnlessTheIdIsAlreadyActive) {
  struct Case {
    const char* name;
    const char* active;  // written to "active_user" before opening; "" for the guest file
    const char* id;
    enum { kNothing, kUsersIsAFile, kActiveUserIsAFolder } obstacle;  // what makes the switch fail
    const char* want;
    // The slot survives when the id is invalid or already active. Any other id empties it, even if
    // the switch then fails on disk.
    bool slot_kept;
  } cases[] = {
      {"same id", "u1", "u1", Case::kNothing, "false", true},
      {"invalid id", "u1", "u.2", Case::kNothing, "error: invalid user id", true},
      {"from the guest file", "", "u1", Case::kNothing, "true", false},
      {"to another user", "u1", "u2", Case::kNothing, "true", false},
      {"new file cannot be created", "", "u1", Case::kUsersIsAFile,
       "error: error returned from database: (code: 14) unable to open database file", false},
      {"active_user cannot be written", "", "u1", Case::kActiveUserIsAFolder, "error: Is a directory (os error 21)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kv_test::TempDir dir;
    if (*c.active != '\0') put(dir / "active_user", c.active);
    auto opened = rt::block_on(Host::open(dir.path()));
    ASSERT_TRUE(opened) << opened.error();
    Host& host = **opened;
    // The obstacles go in after opening, so that the switch is what runs into them.
    if (c.obstacle == Case::kUsersIsAFile) put(dir / "users", "a plain file");
    if (c.obstacle == Case::kActiveUserIsAFolder) std::filesystem::create_directories(dir / "active_user" / "x");
    auto owner = std::make_shared<int>(0);
    // The handle shares owner's count but points at null. The slot still has a value, so has_value
    // tells held from emptied without a real manager.
    host.sync().manager = std::shared_ptr<kavdron_sync_core::SyncManager>(owner, nullptr);

    EXPECT_EQ(use(*opened, c.id), c.want);
    EXPECT_EQ(host.sync().manager.has_value(), c.slot_kept);
    // Two references mean owner plus the slot; one means the slot has let go.
    EXPECT_EQ(owner.use_count(), c.slot_kept ? 2 : 1);  // an emptied slot let its reference go
  }
}

TEST_F(HostTest, OverlappingSwitchesLeaveTheFileAndThePoolInAgreement) {
  auto host = open_host();
  ASSERT_TRUE(host);
  for (int round = 0; round < 10; ++round) {
    std::vector<rt::JoinHandle<bool>> switches;
    for (const char* id : {"a", "b", "c"}) {
      // The lambda captures nothing and takes the host and id by value: parameters are kept in the
      // coroutine's frame, whereas captures would vanish with the temporary lambda before the task
      // finishes.
      switches.push_back(rt::spawn([](std::shared_ptr<Host> h, std::string user) -> rt::Task<bool> {
        auto r = co_await h->use_user(user);
        co_return r.ok();
      }(host, std::string(id) + std::to_string(round))));
    }
    for (auto& s : switches) EXPECT_EQ(rt::block_on(s.join()), std::optional<bool>(true));
    // Which of the three wins is not fixed, so the test compares the file and the pool's path with
    // the reported user instead of a set id.
    const auto active = host->db().active_user();
    ASSERT_TRUE(active);
    EXPECT_EQ(slurp(data() / "active_user"), *active);
    EXPECT_EQ(host->db().pool()->options().path, db::path_for(data(), active));
  }
}

}  // namespace
}  // namespace kavdron_sync_host::testing
