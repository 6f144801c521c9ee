/*
 * Checks the access rules from two sides: which operations a window label is granted, and which
 * paths and addresses pass once an operation is granted. The plain tests query the shared rule set
 * directly. The fixture adds a temporary home folder, so that path variables resolve to real
 * places and the scopes can be tried without touching the user's own files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/src/config/access_control.hpp"
#include "app/src/config/settings.hpp"
#include "platform/shell/scope.hpp"
#include "tests/support/temp_dir.hpp"

namespace app_lib::config {
namespace {

namespace fs = std::filesystem;
using platform::shell::Acl;

// Built on first use and then shared by the tests, which only read it.
const Acl& acl() {
  static const Acl a = access_control();
  return a;
}

// Asks about each operation in the allowed table, so the result shows what the label and the
// page's origin let through. An empty set means the window has no rights at all.
std::set<std::string> granted_to(std::string_view label, bool local = true) {
  std::set<std::string> out;
  for (const auto& [op, grants] : acl().allowed)
    if (acl().admit(op, label, local)) out.insert(op);
  return out;
}

TEST(AccessControl, EveryWindowOfTheProgramHasTheSameRights) {
  EXPECT_EQ(acl().allowed.size(), kGrantedOperations);
  EXPECT_TRUE(acl().denied.empty());
  const auto main = granted_to("main");
  EXPECT_EQ(main.size(), kGrantedOperations);
  // Receipt windows are matched by the prefix "receipt-", even with nothing after it. The near
  // misses below, "receipt" without the hyphen and "mainx", get nothing.
  for (auto label : {"receipt-", "receipt-7", "customer-display"}) EXPECT_EQ(granted_to(label), main) << label;
  for (auto label : {"receipt", "foo", "mainx"}) EXPECT_TRUE(granted_to(label).empty()) << label;
  EXPECT_TRUE(granted_to("main", false).empty());  // a remote page, even in the till window
  // No grant may be narrowed to particular webviews or opened to remote pages; otherwise windows
  // with equal operation lists could still differ in their rights.
  for (const auto& [op, grants] : acl().allowed)
    for (const auto& g : grants) EXPECT_TRUE(g.webviews.empty() && g.local && !g.remote) << op;
}

TEST(AccessControl, WhatNoWindowMayDo) {
  for (auto op : {"window:set_position", "window:set_size", "window:show", "window:hide", "window:set_focus",
                  "window:set_fullscreen", "window:close", "log:log", "shell:spawn", "shell:execute", "shell:open",
                  "shell:kill", "deep-link:register", "deep-link:unregister", "deep-link:is_registered",
                  "webview:print", "app:app_hide"})
    EXPECT_FALSE(acl().admit(op, "main", true)) << op;
  // The counterpart to the refusals above: the least privileged-looking label still gets the
  // ordinary operations, so a rule set that refuses everything would fail here.
  for (auto op : {"deep-link:get_current", "event:listen", "event:emit_to", "updater:install", "resources:close"})
    EXPECT_TRUE(acl().admit(op, "customer-display", true)) << op;
}

class Admissions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& d : {"Downloads", "Documents"}) fs::create_directories(home / d);
    fs::create_directories(tmp / "t");
    dirs = platform::shell::base_dirs(settings::kIdentifier,
                                      platform::shell::lookup_in({{"HOME", home.string()}, {"TMPDIR", (tmp / "t").string()}}));
    fs::create_directories(dirs.at("$APPDATA"));
    // A link inside Downloads that leads out of it. A path through it looks admissible by its
    // text, so the passwd case below shows that links are followed before the scope is checked.
    fs::create_directory_symlink("/etc", home / "Downloads/etc");
  }

  // The path with its leading variable replaced, through the operation's access check and scopes.
  bool path_ok(std::string_view op, std::string_view value) {
    // With no slash, as in "$APPDATA", the whole value is the variable and nothing is appended. An
    // unknown variable makes at() throw, so a misspelt case fails loudly.
    auto slash = value.find('/');
    fs::path p = dirs.at(std::string(value.substr(0, slash)));
    if (slash != std::string_view::npos) p /= std::string(value.substr(slash + 1));
    auto admitted = acl().admit(op, "receipt-7", true);
    // False can come from three stages: the operation is not granted, the path cannot be resolved,
    // or it lies outside the granted scopes.
    if (!admitted) return false;
    auto resolved = platform::shell::scoped_path(p.string());
    return resolved && platform::shell::path_admitted(*admitted, *resolved, dirs);
  }
  bool url_ok(std::string_view url) {
    auto admitted = acl().admit("opener:open_url", "main", true);
    return admitted && platform::shell::url_admitted(*admitted, url);
  }

  // Must stay declared before home, whose initialiser uses it.
  kv_test::TempDir tmp{"kv-acl"};
  fs::path home = tmp / "home";
  platform::shell::BaseDirs dirs;
};

TEST_F(Admissions, Paths) {
  // The cases pin the depth of the scopes as well as the folders: a file directly in Downloads may
  // be written, one in a subfolder may not, and "$APPDATA/.." must not climb out.
  struct Case {
    const char* op;
    const char* path;
    bool ok;
  } cases[] = {
      {"fs:write_text_file", "$DOWNLOAD/kavdron-staff-2024-05-09_14-03-07.csv", true},
      {"fs:write_file", "$DOWNLOAD/kavdron-staff-2024-05-09_14-03-07.xlsx", true},
      {"fs:write_text_file", "$DOWNLOAD/sub/kavdron-staff-2024-05-09_14-03-07.csv", false},
      {"fs:write_file", "$DOCUMENT/x", true},
      {"fs:write_text_file", "$DOCUMENT/x", true},
      {"fs:read_text_file", "$DOWNLOAD/x", false},
      {"fs:read_file", "$DOWNLOAD/x", false},
      {"fs:open", "$DOWNLOAD/x", true},
      {"fs:create", "$DOWNLOAD/x", false},
      {"fs:mkdir", "$DOCUMENT/x", false},
      {"fs:remove", "$DOWNLOAD/x", false},
      {"fs:rename", "$TEMP/x", true},
      {"fs:read_dir", "$DOWNLOAD", false},
      {"fs:read_dir", "$APPDATA", true},
      {"fs:mkdir", "$APPCACHE", true},
      {"fs:read_text_file", "$APPDATA/guest.db", true},
      {"fs:read_text_file", "$APPDATA/users/u.db", false},
      {"fs:read_file", "$APPCACHE/kavdron_media/a.webp", false},
      {"fs:read_text_file", "$TEMP/x", true},
      {"fs:read_dir", "$APPDATA/..", false},
      {"fs:write_text_file", "$DOWNLOAD/etc/passwd", false},
      {"opener:open_path", "$DOWNLOAD/x", true},
      {"opener:open_path", "$TEMP/x", true},
      {"opener:open_path", "$DOCUMENT/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_ok(c.op, c.path), c.ok) << c.op << " " << c.path;
}

TEST_F(Admissions, Urls) {
  for (auto url : {"https://shop.example/p/1", "http://export.example/f.csv", "mailto:a@b.c", "tel:+4912345",
                   "data:text/html,<p>x</p>", "blob:kavdron://localhost/1f2e"})
    EXPECT_TRUE(url_ok(url)) << url;
  // Matching is case-sensitive, so an upper-case "HTTPS:" is refused, and of the data addresses
  // tried here the HTML one passes while the plain-text one does not.
  for (auto url : {"file:///etc/passwd", "ftp://example/x", "data:text/plain,x", "HTTPS://shop.example/"})
    EXPECT_FALSE(url_ok(url)) << url;
}

}  // namespace
}  // namespace app_lib::config
