/*
 * Decides whether the scopes admit a path or URL that a page names. A path goes through
 * `scoped_path` first, which makes it absolute and resolved; `path_admitted` then tests it against
 * the records' values, and `match_path_value` looks up each value's variable among the folders
 * `base_dirs` collected. A URL is matched as text, without any resolving. Nothing is kept between
 * calls, but the results for paths depend on the symbolic links on disk at that moment.
 */
#include "platform/shell/scope.hpp"

#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace platform::shell {

namespace fs = std::filesystem;

namespace {

// ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 letters, stay as
// they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One path component (no separators in it) against a glob, ASCII case ignored.
bool component_match(std::string_view pattern, std::string_view text) { return glob_match(pattern, text, false); }

// The root and the empty component after a trailing slash are left out, so `/a/b/` and `/a/b` both
// give `a`, `b`.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p)
    if (!c.empty() && c != "/") out.push_back(c.string());
  return out;
}

// Works for a path that does not exist yet: the existing part is resolved and the rest only
// normalized.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

std::optional<fs::path> home_of(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty()) return fs::path(*h);
  return std::nullopt;
}

// XDG_<NAME>_DIR="$HOME/..." or an absolute path, as xdg-user-dirs writes them.
std::optional<fs::path> user_dir(const fs::path& file, std::string_view name, const fs::path& home) {
  // A file that cannot be opened yields no lines, so the caller falls back to its default folder.
  std::ifstream in(file);
  std::string line;
  const std::string key = fmt::format("XDG_{}_DIR=", name);
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string v = line.substr(start + key.size());
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    if (v.starts_with("$HOME")) {
      auto rest = std::string_view(v).substr(5);
      // `$HOME` must end there or be followed by a slash: `$HOMEX/a` is skipped. Of several usable
      // lines the last one counts.
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      // The leading slashes had to go, because joining an absolute path would discard `home`. With
      // home `/home/u`, `$HOME/Files` gives `/home/u/Files`.
      found = rest.empty() ? home : home / fs::path(rest);
    } else if (!v.empty() && v.front() == '/') {
      found = fs::path(v);
    }
  }
  return found;
}

}  // namespace

BaseDirs base_dirs(std::string_view identifier, const EnvLookup& env) {
  BaseDirs dirs;
  auto put = [&](std::string name, Folder f) {
    if (auto p = app_folder(f, identifier, env)) dirs.emplace(std::move(name), *p);
  };
  put("$APPCONFIG", Folder::Config);
  put("$APPDATA", Folder::Data);
  put("$APPLOCALDATA", Folder::Data);
  put("$APPCACHE", Folder::Cache);
  put("$APPLOG", Folder::Logs);

  auto tmp = env("TMPDIR");
  // A relative TMPDIR is ignored, since the folders here must be absolute.
  dirs.emplace("$TEMP", tmp && !tmp->empty() && tmp->front() == '/' ? fs::path(*tmp) : fs::path("/tmp"));

  if (auto home = home_of(env)) {
    fs::path config_home = *home / ".config";
    if (auto c = env("XDG_CONFIG_HOME"); c && !c->empty() && c->front() == '/') config_home = *c;
    const auto file = config_home / "user-dirs.dirs";
    dirs.emplace("$DOWNLOAD", user_dir(file, "DOWNLOAD", *home).value_or(*home / "Downloads"));
    dirs.emplace("$DOCUMENT", user_dir(file, "DOCUMENTS", *home).value_or(*home / "Documents"));
  }
  return dirs;
}

bool match_path_value(std::string_view value, const fs::path& path, const BaseDirs& dirs) {
  auto slash = value.find('/');
  auto var = value.substr(0, slash);
  auto base = dirs.find(var);
  if (base == dirs.end()) return false;
  // Resolved like the path itself, otherwise a base folder behind a symbolic link would not match.
  auto folder = resolved(base->second);
  if (!folder) return false;
  auto want = components(*folder);
  std::vector<std::string> globs;
  if (slash != std::string_view::npos) {
    for (const auto& c : components(fs::path(std::string(value.substr(slash + 1))))) globs.push_back(c);
  }
  auto have = components(path);
  if (have.size() != want.size() + globs.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (have[i].size() != want[i].size()) return false;
    for (std::size_t k = 0; k < want[i].size(); ++k)
      if (lower(have[i][k]) != lower(want[i][k])) return false;
  }
  for (std::size_t i = 0; i < globs.size(); ++i)
    if (!component_match(globs[i], have[want.size() + i])) return false;
  return true;
}

bool match_url_value(std::string_view value, std::string_view url) { return glob_match(value, url); }

Result<fs::path, std::string> scoped_path(std::string_view text) {
  fs::path p{std::string(text)};
  if (text.empty() || !p.is_absolute()) return err(forbidden_path(text));
  // Checked before resolving, which would fold the `..` away unseen.
  for (const auto& c : p)
    if (c == "..") return err(forbidden_path(text));
  auto r = resolved(p);
  if (!r) return err(forbidden_path(text));
  return *r;
}

// A matching deny value ends the search at once, while an allow value is only noted, because a
// later record may still deny. Without records nothing is admitted.
bool path_admitted(const Admission& a, const fs::path& path, const BaseDirs& dirs) {
  bool allowed = false;
  for (const auto* record : a.records) {
    for (const auto& v : record->deny)
      if (v.path && match_path_value(*v.path, path, dirs)) return false;
    for (const auto& v : record->allow)
      if (v.path && match_path_value(*v.path, path, dirs)) allowed = true;
  }
  return allowed;
}

// The same rule as for paths; values that carry no URL are passed over.
bool url_admitted(const Admission& a, std::string_view url) {
  bool allowed = false;
  for (const auto* record : a.records) {
    for (const auto& v : record->deny)
      if (v.url && match_url_value(*v.url, url)) return false;
    for (const auto& v : record->allow)
      if (v.url && match_url_value(*v.url, url)) allowed = true;
  }
  return allowed;
}

std::string forbidden_path(std::string_view path) { return fmt::format("forbidden path: {}", path); }
std::string forbidden_url(std::string_view url) { return fmt::format("forbidden URL: {}", url); }

}  // namespace platform::shell
