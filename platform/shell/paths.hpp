#pragma once
// The application's folders on Linux, after the XDG base-directory rules:
//   data   $XDG_DATA_HOME/<identifier>     (default ~/.local/share)
//   cache  $XDG_CACHE_HOME/<identifier>    (default ~/.cache)
//   config $XDG_CONFIG_HOME/<identifier>   (default ~/.config)
//   logs   <data>/logs
// A variable that is unset, empty or not an absolute path is ignored; the home
// folder is $HOME, else the password database's entry. Nothing is created here.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/shell/error.hpp"

namespace platform::shell {

enum class Folder { Data, Cache, Config, Logs };

// Reads one environment variable from a view the caller was given.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// A view of variables read earlier.
EnvLookup lookup_in(const std::map<std::string, std::string, std::less<>>& vars);

Result<std::filesystem::path, Error> app_folder(Folder which, std::string_view identifier, const EnvLookup& env);

// The folder that holds the installed "assets": `named` when the settings name one (and it
// is not empty); else the executable's folder when it holds "assets".
Result<std::filesystem::path, Error> resource_folder(const std::optional<std::filesystem::path>& named);

}  // namespace platform::shell
