/*
 * Builds the shell's access-control list from fixed tables. First every operation in kAreas gets a
 * grant without a command scope; then selected operations get further grants that point at
 * numbered path or URL scopes, and the updater ones an extra grant for the main window. Last come
 * the global scopes of the file and opener plugins. Grants and scope entries are appended, never
 * merged, so one operation can hold several grants and one scope can repeat a pattern.
 */
#include "app/src/config/access_control.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace app_lib::config {

namespace {

using platform::shell::Acl;
using platform::shell::Grant;
using platform::shell::ScopeRecord;
using platform::shell::ScopeValue;

// Every grant names the program's three kinds of window, for its own pages only.
const std::vector<std::string> kWindows = {"customer-display", "main", "receipt-*"};

// One group of operations sharing a prefix. The name and an operation joined by a colon form the
// key in the list, so "window" and "title" give "window:title".
struct Area {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// Every operation a page of the program may call. Window operations that change a window,
// the webview operations beyond these, the logging plugin and the shell-command plugin are
// absent: nothing grants them.
const std::initializer_list<Area> kAreas = {
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"path", {"resolve_directory", "resolve", "join", "normalize", "is_absolute", "dirname", "basename", "extname"}},
    {"resources", {"close"}},
    {"deep-link", {"get_current"}},
    {"fs",
     {"read", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "read_dir", "seek",
      "stat", "lstat", "fstat", "exists", "size", "watch", "unwatch", "open", "mkdir", "create", "copy_file",
      "remove", "rename", "truncate", "ftruncate", "write", "write_file", "write_text_file"}},
    {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
    {"sql", {"load", "execute", "select", "close"}},
    {"store",
     {"load", "get_store", "get", "has", "keys", "values", "entries", "length", "set", "delete", "clear", "reset",
      "save", "reload"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
};

// A ScopeValue made here carries either a path or a URL, with the other side left as nullopt.
ScopeValue path(std::string_view p) { return ScopeValue{std::string(p), std::nullopt}; }
ScopeValue url(std::string_view u) { return ScopeValue{std::nullopt, std::string(u)}; }

// Builds a record with allow entries only, in the order given.
ScopeRecord paths(std::initializer_list<std::string_view> ps) {
  ScopeRecord r;
  for (auto p : ps) r.allow.push_back(path(p));
  return r;
}

// The application's folders, bare and what lies directly inside them.
void app_folders(ScopeRecord& r) {
  for (auto v : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
    r.allow.push_back(path(v));
    r.allow.push_back(path(std::string(v) + "/*"));
  }
}

}  // namespace

Acl access_control() {
  Acl acl;
  // The tables hold 144 distinct keys, the figure kGrantedOperations states, so adding or removing
  // an operation means changing that constant too. The grants below reuse keys created here and
  // leave the count as it is. The last Grant field stays empty, which marks a grant without a
  // command scope.
  for (const auto& area : kAreas)
    for (auto op : area.operations)
      acl.allowed[std::string(area.name) + ":" + std::string(op)].push_back(Grant{kWindows, {}, true, {}, {}});

  // Command scopes, numbered in the order their grants are formed.
  acl.command_scopes[1].allow = {url("data:text/html*"), url("blob:*")};
  acl.command_scopes[2] = paths({"$DOWNLOAD/*", "$TEMP/*", "$DOCUMENT/*"});
  // Same patterns as scope 2 but a number of its own, since fs:write_text_file refers to 3 and the
  // other write operations to 2.
  acl.command_scopes[3] = paths({"$DOWNLOAD/*", "$TEMP/*", "$DOCUMENT/*"});
  acl.command_scopes[4] = paths({"$DOWNLOAD/*", "$TEMP/*"});
  acl.command_scopes[5] = paths({"$TEMP/*"});
  // Appends a grant beside those the operation already has. "fs:write" ends with three: the
  // unscoped one, scope 2 and scope 5. The number must match an entry filled in command_scopes
  // above.
  auto scoped = [&](std::string_view op, std::uint64_t scope) {
    acl.allowed[std::string(op)].push_back(Grant{kWindows, {}, true, {}, scope});
  };
  scoped("opener:open_url", 1);
  for (auto op : {"fs:open", "fs:write", "fs:write_file"}) scoped(op, 2);
  scoped("fs:write_text_file", 3);
  scoped("opener:open_path", 4);
  for (auto op : {"fs:copy_file", "fs:create", "fs:ftruncate", "fs:mkdir", "fs:remove", "fs:rename", "fs:truncate",
                  "fs:write", "fs:write_file", "fs:write_text_file"})
    scoped(op, 5);
  // The update operations are granted once more to the till window; its rights stay the same.
  for (auto op : {"updater:check", "updater:download", "updater:install", "updater:download_and_install"})
    acl.allowed[op].push_back(Grant{{"main"}, {}, true, {}, {}});

  // Global scopes: the file plugin's record as its scope permissions join it, repeats kept.
  auto& files = acl.global_scopes["fs"];
  files = paths({"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"});
  app_folders(files);
  app_folders(files);
  files.allow.push_back(path("$TEMP/*"));
  app_folders(files);
  // The opener's global scope holds URL patterns only; its path patterns are in command scope 4.
  acl.global_scopes["opener"].allow = {url("mailto:*"), url("tel:*"), url("http://*"), url("https://*")};
  return acl;
}

}  // namespace app_lib::config
