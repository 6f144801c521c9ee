/*
 * Opens the databases listed under the sql plugin's "preload" setting when the application starts,
 * and parks the connections in shared state. The first bad entry or failed open stops this
 * start-up step with an error.
 */
#include "app/src/lib/sql_preload.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/sqlite/connection.hpp"

namespace app_lib::sql_preload {

namespace {

// The preloaded connections, kept for the application's lifetime.
struct Preloaded {
  std::vector<platform::sqlite::Connection> connections;
};

platform::Result<void, platform::shell::Error> start(const platform::shell::App& app) {
  using platform::shell::Error;
  const auto& all = app.context().plugins;
  auto entry = all.find("sql");
  // No sql section or no preload list counts as success, and then no folder is created.
  if (entry == all.end() || !entry->contains("preload")) return {};
  auto dir = app.config_dir();
  if (!dir) return platform::err(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return platform::err(Error{"cannot create " + dir->string() + ": " + ec.message()});
  auto kept = std::make_shared<Preloaded>();
  for (const auto& item : (*entry)["preload"]) {
    constexpr std::string_view scheme = "sqlite:";
    if (!item.is_string() || !item.get<std::string>().starts_with(scheme))
      return platform::err(Error{"the sql plugin preloads sqlite: databases only"});
    // "sqlite:kavdron.db" loses its seven-character scheme and becomes kavdron.db inside the
    // configuration folder.
    auto path = *dir / item.get<std::string>().substr(scheme.size());
    auto conn = platform::sqlite::Connection::open(path);
    if (!conn) return platform::err(Error{"cannot open " + path.string() + ": " + conn.error().display()});
    kept->connections.push_back(std::move(conn).value());
  }
  // Registered only after every open succeeded; on an earlier return kept goes out of scope and
  // releases what it had opened.
  app.manage(kept);
  return {};
}

}  // namespace

platform::shell::Plugin plugin() {
  platform::shell::Plugin p{"sql", nlohmann::ordered_json::object(), {}, {}, {}};
  p.start = start;
  return p;
}

}  // namespace app_lib::sql_preload
