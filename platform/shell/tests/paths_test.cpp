#include "platform/shell/paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace platform::shell;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppFolder, FollowsTheXdgRules) {
  struct Case {
    Folder folder;
    std::map<std::string, std::string> env;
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
  EXPECT_TRUE(p->is_absolute());
}

TEST(ResourceFolder, OverrideElseTheSourceTreeFromABuildTree) {
  auto overridden = resource_folder(env_of({{"KAVDRON_RESOURCE_DIR", "/opt/kavdron/resources"}}));
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->string(), "/opt/kavdron/resources");

  auto from_build_tree = resource_folder(env_of({}));
  ASSERT_TRUE(from_build_tree);
  EXPECT_EQ(from_build_tree->string(), KAVDRON_SOURCE_APP_DIR);
}

}  // namespace
