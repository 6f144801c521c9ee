/*
 * Checks where the shell looks for an application's folders. app_folder is given its variables
 * through a lookup, so the cases need not touch the real environment; resource_folder is tried
 * with a named folder, with none, and with an "assets" folder placed beside the running test
 * program.
 */
#include "platform/shell/paths.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

namespace {

using namespace platform::shell;

// std::less<> lets the map be searched by a string view without first building a string.
EnvLookup env_of(const std::map<std::string, std::string, std::less<>>& vars) { return lookup_in(vars); }

TEST(AppFolder, FollowsTheXdgRules) {
  // Logs has no variable of its own: it is the data folder plus "logs", so XDG_DATA_HOME=/d moves
  // it to /d/com.kavdron.pos/logs.
  struct Case {
    Folder folder;
    std::map<std::string, std::string, std::less<>> env;
    const char* path;
  } cases[] = {
      {Folder::Data, {{"HOME", "/h"}}, "/h/.local/share/com.kavdron.pos"},
      {Folder::Cache, {{"HOME", "/h"}}, "/h/.cache/com.kavdron.pos"},
      {Folder::Config, {{"HOME", "/h"}}, "/h/.config/com.kavdron.pos"},
      {Folder::Logs, {{"HOME", "/h"}}, "/h/.local/share/com.kavdron.pos/logs"},
      {Folder::Data, {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, "/d/com.kavdron.pos"},
      {Folder::Logs, {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, "/d/com.kavdron.pos/logs"},
      {Folder::Cache, {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c"}}, "/c/com.kavdron.pos"},
      {Folder::Config, {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/k"}}, "/k/com.kavdron.pos"},
      // Relative or empty variables do not count.
      {Folder::Data, {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/dir"}}, "/h/.local/share/com.kavdron.pos"},
      {Folder::Cache, {{"HOME", "/h"}, {"XDG_CACHE_HOME", ""}}, "/h/.cache/com.kavdron.pos"},
  };
  for (const auto& c : cases) {
    auto p = app_folder(c.folder, "com.kavdron.pos", env_of(c.env));
    ASSERT_TRUE(p) << c.path;
    EXPECT_EQ(p->string(), c.path);
  }
}

TEST(AppFolder, WithoutHomeFallsBackToThePasswordEntry) {
  auto p = app_folder(Folder::Data, "com.kavdron.pos", env_of({}));
  // The test user has a home folder in the password database.
  ASSERT_TRUE(p) << p.error().message;
  // The exact path depends on who runs the test, so only its form is checked.
  EXPECT_TRUE(p->is_absolute());
}

TEST(ResourceFolder, TheNamedFolderElseTheExecutablesOwnNeverTheSourceTree) {
  // The test never creates this folder; the given name is what comes back.
  auto named = resource_folder(std::filesystem::path("/opt/kavdron/resources"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->string(), "/opt/kavdron/resources");

  // This test program's folder holds no "assets" (and the source tree is not asked).
  for (const auto& none : {std::optional<std::filesystem::path>(), std::optional(std::filesystem::path())}) {
    auto unknown = resource_folder(none);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown resource folder");
  }

  // An installed program keeps its "assets" beside itself.
  const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const auto assets = beside / "assets";
  // create_directory returns false if the folder already exists, so this also catches leftovers
  // from an earlier run.
  ASSERT_TRUE(std::filesystem::create_directory(assets));
  auto installed = resource_folder(std::nullopt);
  // Removed before the assertion, because a failing ASSERT leaves the function at once, and the
  // leftover folder would then break the next run.
  std::filesystem::remove(assets);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(*installed, beside);
}

}  // namespace
