/*
 * Checks the rules that decide whether a window may use an operation and on which paths or URLs.
 * An Acl first admits an operation for a window label and yields the scope records that apply;
 * paths are then resolved and matched against those records' patterns, and URLs are matched
 * directly. The Scopes fixture supplies a temporary home, so folder variables such as $DOWNLOAD
 * have known values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/scope.hpp"
#include "tests/support/temp_dir.hpp"

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

TEST(Glob, StarCrossesEverythingAndCaseCounts) {
  // A star matches an empty run as well as slashes and query marks, so "receipt-*" accepts
  // "receipt-" but not "receipt", which lacks the dash.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"receipt-*", "receipt-", true},      {"receipt-*", "receipt-7", true},  {"receipt-*", "receipt", false},
      {"main", "main", true},               {"main", "main2", false},          {"https://*", "https://a/b?c", true},
      {"https://*", "HTTPS://a", false},    {"data:text/html*", "data:text/html,<b>", true},
      {"data:text/html*", "data:text/plain,x", false}, {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(OperationKey, PluginCommandsOnly) {
  // The key is the form the access lists use: "plugin:fs|write_file" becomes "fs:write_file". A
  // command without the plugin prefix has no key.
  EXPECT_EQ(operation_key("plugin:fs|write_file"), "fs:write_file");
  EXPECT_EQ(operation_key("customer_display_screens"), std::nullopt);
}

// Later members are initialised from earlier ones (dl from home, home from tmp), so their order of
// declaration matters.
class Scopes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dl);
    fs::create_directories(docs);
    fs::create_directories(tmp / "cfg");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // base_dirs reads it. One entry uses $HOME and the other an absolute path, to cover both
    // forms.
    std::ofstream(tmp / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 "XDG_DOWNLOAD_DIR=\"$HOME/Saved\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"" << docs.string() << "\"\n";
    env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (tmp / "cfg").string()}, {"TMPDIR", (tmp / "t").string()}};
    fs::create_directories(tmp / "t");
    dirs = base_dirs("com.example.app", lookup_in(env));
  }
  kv_test::TempDir tmp{"kv-scope"};
  fs::path home = tmp / "home";
  fs::path dl = home / "Saved";
  fs::path docs = tmp / "papers";
  std::map<std::string, std::string, std::less<>> env;
  BaseDirs dirs;
};

TEST_F(Scopes, FoldersFromUserDirsTmpdirAndXdgHomes) {
  EXPECT_EQ(dirs.at("$DOWNLOAD"), dl);
  EXPECT_EQ(dirs.at("$DOCUMENT"), docs);
  EXPECT_EQ(dirs.at("$TEMP"), tmp / "t");
  // Only the config home is set in env, so this follows it, while the data, log and cache folders
  // fall back to their places under home.
  EXPECT_EQ(dirs.at("$APPCONFIG"), tmp / "cfg/com.example.app");
  EXPECT_EQ(dirs.at("$APPDATA"), home / ".local/share/com.example.app");
  EXPECT_EQ(dirs.at("$APPLOG"), home / ".local/share/com.example.app/logs");
  EXPECT_EQ(dirs.at("$APPCACHE"), home / ".cache/com.example.app");
}

TEST_F(Scopes, DefaultsWithoutUserDirsOrTmpdir) {
  // With neither a config home nor TMPDIR given, and no user-dirs file under this home, the
  // built-in names apply.
  auto d = base_dirs("id", lookup_in({{"HOME", home.string()}}));
  EXPECT_EQ(d.at("$DOWNLOAD"), home / "Downloads");
  EXPECT_EQ(d.at("$DOCUMENT"), home / "Documents");
  EXPECT_EQ(d.at("$TEMP"), fs::path("/tmp"));
}

TEST_F(Scopes, PathValues) {
  struct Case {
    const char* value;
    fs::path path;
    bool match;
  } cases[] = {
      {"$DOWNLOAD/*", dl / "kavdron-staff-2024-05-09_14-03-07.csv", true},
      {"$DOWNLOAD/*", dl / "sub/x.csv", false},
      {"$DOWNLOAD/*", dl, false},
      {"$DOWNLOAD", dl, true},
      {"$DOWNLOAD", dl / "x", false},
      {"$DOWNLOAD/*.CSV", dl / "a.csv", true},  // ASCII case ignored
      {"$DOWNLOAD/*", home / "SAVED/x", true},
      {"$DOCUMENT/*", dl / "x", false},
      {"$NOPE/*", dl / "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_path_value(c.value, c.path, dirs), c.match) << c.value << " " << c.path;
}

TEST_F(Scopes, DotDotAndLinksOutAreRefused) {
  EXPECT_FALSE(scoped_path((dirs.at("$APPDATA") / "..").string()));
  // Refused although it would still end inside the download folder: a ".." anywhere in the text is
  // enough.
  EXPECT_FALSE(scoped_path((dl / "a/../x").string()));
  EXPECT_FALSE(scoped_path("relative/x"));
  fs::create_directory_symlink("/etc", dl / "etc");
  // Resolving follows the link, so the pattern is later compared with the real place, /etc/passwd,
  // and not with the name under the download folder.
  auto resolved = scoped_path((dl / "etc/passwd").string());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, fs::path("/etc/passwd"));
  ScopeRecord r;
  r.allow.push_back({std::string("$DOWNLOAD/*"), std::nullopt});
  // The admission points at r instead of owning it, so r has to outlive it.
  Admission a{{&r}};
  EXPECT_FALSE(path_admitted(a, *resolved, dirs));
  EXPECT_FALSE(path_admitted(a, *scoped_path((dl / "etc").string()), dirs));
  // The file does not exist yet, as with any new download, and still resolves and matches.
  EXPECT_TRUE(path_admitted(a, *scoped_path((dl / "new.csv").string()), dirs));
}

TEST_F(Scopes, DenyWinsOverAllow) {
  ScopeRecord r;
  r.allow.push_back({std::nullopt, std::string("https://*")});
  r.deny.push_back({std::nullopt, std::string("https://bad/*")});
  Admission a{{&r}};
  EXPECT_TRUE(url_admitted(a, "https://good/x"));
  // Matches both lists, and the deny entry decides. The http address below is refused for a
  // different reason: no allow entry matches it.
  EXPECT_FALSE(url_admitted(a, "https://bad/x"));
  EXPECT_FALSE(url_admitted(a, "http://good/x"));
}

TEST(Acl, GrantsByLabelContextAndScope) {
  Acl acl;
  // Both grants cover main, but only the first covers receipt windows. The second also carries
  // scope id 2, which leads to the record in command_scopes.
  acl.allowed["fs:write_file"] = {Grant{{"main", "receipt-*"}, {}, true, {}, {}},
                                  Grant{{"main"}, {}, true, {}, std::uint64_t{2}}};
  acl.command_scopes[2] = ScopeRecord{};
  acl.global_scopes["fs"] = ScopeRecord{};
  auto main = acl.admit("fs:write_file", "main", true);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->records.size(), 2u);  // scope 2, then the global record
  auto receipt = acl.admit("fs:write_file", "receipt-1", true);
  ASSERT_TRUE(receipt);
  // Only the grant without a scope id matches this label, which leaves just the global record.
  EXPECT_EQ(receipt->records.size(), 1u);
  EXPECT_EQ(acl.admit("fs:write_file", "other", true).error(), "`fs:write_file` is not allowed in window `other`");
  EXPECT_EQ(acl.admit("fs:write_file", "main", false).error(),
            "`fs:write_file` is not allowed from a page the application does not serve (window `main`)");
  EXPECT_FALSE(acl.admit("fs:remove", "main", true));
  // The allow entry for receipt windows is still present; the deny entry overrides it for those
  // labels and leaves main untouched.
  acl.denied["fs:write_file"] = {Grant{{"receipt-*"}, {}, true, {}, {}}};
  EXPECT_FALSE(acl.admit("fs:write_file", "receipt-1", true));
  EXPECT_TRUE(acl.admit("fs:write_file", "main", true));
}

}  // namespace
}  // namespace platform::shell
