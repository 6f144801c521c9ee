/*
 * Works out the application's folders and its resource folder as paths. app_folder picks an XDG
 * variable and a default for the folder asked for, takes the variable if it is usable and the
 * default below the home folder otherwise, then appends the identifier. Variables are read through
 * the EnvLookup passed in, so the result follows that view and not the live environment.
 * resource_folder works apart from this and needs no variables.
 */
#include "platform/shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace platform::shell {

// The lambda holds its own copy of the map, so the lookup outlives `vars` and does not see later
// changes to it.
EnvLookup lookup_in(const std::map<std::string, std::string, std::less<>>& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

namespace {

std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  std::filesystem::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> home(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A return of 0 with `found` null means the user has no entry, so both are tested. The entry's
  // strings lie in `buf`, hence the copy into a path before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::string_view folder_name(Folder f) {
  switch (f) {
    case Folder::Data: return "data";
    case Folder::Cache: return "cache";
    case Folder::Config: return "config";
    case Folder::Logs: return "log";
  }
  return "";
}

}  // namespace

Result<std::filesystem::path, Error> app_folder(Folder which, std::string_view identifier, const EnvLookup& env) {
  std::string_view var;
  std::filesystem::path fallback;
  switch (which) {
    case Folder::Data:
    case Folder::Logs: var = "XDG_DATA_HOME"; fallback = ".local/share"; break;
    case Folder::Cache: var = "XDG_CACHE_HOME"; fallback = ".cache"; break;
    case Folder::Config: var = "XDG_CONFIG_HOME"; fallback = ".config"; break;
  }
  std::filesystem::path base;
  if (auto p = absolute_var(env, var)) {
    base = *p;
  } else if (auto h = home(env)) {
    base = *h / fallback;
  } else {
    return err(Error{"unknown " + std::string(folder_name(which)) + " folder: no home folder"});
  }
  auto dir = base / std::string(identifier);
  // With HOME=/home/u, no XDG_DATA_HOME and the identifier "demo", Data gives
  // /home/u/.local/share/demo and Logs gives /home/u/.local/share/demo/logs.
  if (which == Folder::Logs) dir /= "logs";
  return dir;
}

Result<std::filesystem::path, Error> resource_folder(const std::optional<std::filesystem::path>& named) {
  if (named && !named->empty()) return *named;
  std::error_code ec;
  // The link names the running executable, so the working folder plays no part.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto dir = exe.parent_path();
    if (std::filesystem::is_directory(dir / "assets", ec)) return dir;
  }
  return err(Error{"unknown resource folder"});
}

}  // namespace platform::shell
