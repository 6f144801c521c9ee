#pragma once
// The scopes' matchers and the folders their variables name.
//
// A path value is "$VARIABLE" (that folder alone) or "$VARIABLE/<glob>": "*" stands for any
// run of characters within one path component and ASCII letters match either case. A URL
// value is a glob over the whole URL, case counting, "*" crossing "/".
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/shell/acl.hpp"
#include "platform/shell/paths.hpp"

namespace platform::shell {

// Variable ("$DOWNLOAD") -> absolute folder.
using BaseDirs = std::map<std::string, std::filesystem::path, std::less<>>;

// $DOWNLOAD and $DOCUMENT from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/Downloads, ~/Documents),
// $TEMP from TMPDIR (else /tmp), the application folders from the XDG homes and the
// identifier; $APPLOG is the log folder (Folder::Logs). A folder that cannot be known is left out.
BaseDirs base_dirs(std::string_view identifier, const EnvLookup& env);

// Whether `path` (absolute, already resolved) matches the path value.
bool match_path_value(std::string_view value, const std::filesystem::path& path, const BaseDirs& dirs);
bool match_url_value(std::string_view value, std::string_view url);

// A path as the scopes see it: absolute, without "." or ".." components (a ".." is refused),
// with the symbolic links of its existing part resolved.
Result<std::filesystem::path, std::string> scoped_path(std::string_view text);

// Admitted when some allow value matches and no deny value does.
bool path_admitted(const Admission& a, const std::filesystem::path& resolved, const BaseDirs& dirs);
bool url_admitted(const Admission& a, std::string_view url);

// "forbidden path: {path}" / "forbidden URL: {url}"
std::string forbidden_path(std::string_view path);
std::string forbidden_url(std::string_view url);

}  // namespace platform::shell
