#include "kavdron_sync_host/lib.hpp"

#include <utility>

#include "kavdron_sync_core/manager.hpp"

namespace kavdron_sync_host {

platform::rt::Task<platform::Result<std::shared_ptr<Host>, std::string>> Host::open(std::filesystem::path data_dir) {
  auto opened = co_await db::LocalDb::open(data_dir);
  if (!opened) co_return platform::err(std::move(opened).error());
  co_return std::make_shared<Host>(std::move(data_dir), std::move(opened).value());
}

Host::Host(std::filesystem::path data_dir, db::LocalDb::Opened opened) : db_(std::move(data_dir), std::move(opened)) {}

platform::rt::Task<platform::Result<bool, std::string>> Host::use_user(std::string user_id) {
  if (!db::safe_id(user_id)) co_return platform::err(std::string("invalid user id"));
  auto switching = co_await switch_lock_.lock();
  if (db_.is_active(user_id)) co_return false;
  {
    auto slot = co_await sync_.mutex.lock();
    // Taken out and stopped: command tasks still holding it find no shop running, and the
    // next file gets a manager of its own.
    auto manager = std::exchange(sync_.manager, std::nullopt);
    if (manager && *manager) (*manager)->deactivate();
    manager.reset();
  }
  auto switched = co_await db_.switch_user(std::move(user_id));
  if (!switched) co_return platform::err(std::move(switched).error());
  co_return true;
}

}  // namespace kavdron_sync_host
