#pragma once
// hydrate_catalog: creates the catalogue schema in the current database file and loads
// the shipped seed files into it once.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"
#include "kavdron_sync_host/lib.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/sqlite/pool.hpp"

namespace app_lib::commands::hydrate_catalog {

// `resource_dir` is the shell's resource folder (or its error text); the seed files are in
// its "assets" folder. Answers null or the error text.
platform::rt::Task<platform::Result<nlohmann::json, std::string>> run(
    std::shared_ptr<platform::sqlite::Pool> pool, platform::Result<std::filesystem::path, std::string> resource_dir);

// The command: run on the current file's pool, with the application's resource folder.
platform::rt::Task<platform::shell::CommandResult> hydrate_catalog(std::shared_ptr<kavdron_sync_host::Host> host,
                                                                   platform::shell::App app);

}  // namespace app_lib::commands::hydrate_catalog
