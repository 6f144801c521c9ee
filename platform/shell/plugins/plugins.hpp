#pragma once
// The plugins the application registers. Their page operations come with their
// own work; what runs now is the logging set-up and the single-instance guard.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/opener.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/plugin.hpp"

namespace platform::shell::plugins {

// A plugin registered by name with the settings the program passes in code.
Plugin named(std::string name, nlohmann::ordered_json settings = nlohmann::ordered_json::object());

struct LogSettings {
  log::Level global = log::Level::Warn;
  std::vector<std::string> info_targets;  // each covers itself and "name::..." below it
  bool to_stdout = true;
  bool to_log_dir = true;  // "<log folder>/<product name>.log", folder created
  std::size_t max_file_bytes = 40000;
};
// "log": configures platform/log when it starts.
Plugin log(LogSettings settings);

// "single-instance": when another instance already runs for the same user and
// identifier, this process hands it its arguments and working folder and exits
// with status 0; the running instance hands a link among them to the deep-link plugin, then
// calls `on_second` on its UI thread. The
// instances meet at an abstract socket named "<name>/<hash of identifier and data folder>".
using SecondInstance = std::function<void(std::vector<std::string> args, std::string cwd)>;
Plugin single_instance(std::string name, SecondInstance on_second);

// "fs": the file operations a page may call, on the paths its scopes admit. `kept` lists the
// program's own data ("$APPDATA/guest.db", "$APPDATA/users"): never removed, renamed or
// truncated, nor is a folder that holds them.
struct FsSettings {
  std::vector<std::string> kept;
};
Plugin fs(FsSettings settings);

// "opener": URLs and paths the scopes admit, handed to the user's default application for them, or
// to the program the settings name.
using OpenerSettings = platform::opener::Settings;
Plugin opener(OpenerSettings settings);

// "shell": its one page operation, open, hands the opener only targets that match the
// regular expression Context::plugins["shell"]["open"] (none without one); a pattern that does
// not compile fails the start.
Plugin shell(OpenerSettings settings);

// "deep-link": the link of one of its schemes (Context::plugins["deep-link"].desktop.schemes)
// that the program was started with, or that a later launch handed over through the
// single-instance guard; and, at start, the schemes registered for `program` with a desktop
// entry in the data home and `xdg-mime default` (found on `search_path`).
struct DeepLinkSettings {
  std::vector<std::string> args;
  std::filesystem::path program;
  std::string search_path;
};
Plugin deep_link(DeepLinkSettings settings);

// "updater": asks the feed of Context::plugins["updater"] ("endpoints", "pubkey") for a newer
// version, downloads it and installs it over `program`, only when its minisign signature
// verifies against the public key. The template's {{target}} and {{arch}} are these.
struct UpdaterSettings {
  std::filesystem::path program;
  std::string target = "linux";
  std::string arch = "x86_64";
};
Plugin updater(UpdaterSettings settings);

}  // namespace platform::shell::plugins
