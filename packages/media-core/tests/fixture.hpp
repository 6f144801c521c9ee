#pragma once
// A media store over real files in a fresh temporary folder, a manual clock for its timers
// and back-off, and a sink that records every download outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavdron_media_core/store.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/sqlite/connection.hpp"
#include "shared.hpp"

namespace media_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavdron_media_core::MediaRequest;
using kavdron_media_core::MediaStore;

struct SinkEvent {
  std::string kind;  // "cached" or "failed"
  std::string key;
  std::string text;  // the local URL or the error
};

class RecordingSink final : public kavdron_media_core::MediaSink {
 public:
  void cached(const std::string& key, const std::string& url) override { add({"cached", key, url}); }
  void failed(const std::string& key, const std::string& error) override { add({"failed", key, error}); }

  // Waits (a safety limit, not a pause) until at least n outcomes arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 10s);
  std::vector<SinkEvent> events() const;

 private:
  void add(SinkEvent e);
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<SinkEvent> events_;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest();
  ~StoreTest() override;

  // Opens (or reopens) the store; fails the test when it does not open.
  void open();
  platform::Result<std::shared_ptr<MediaStore>, kavdron_media_core::Error> try_open();
  kavdron_media_core::Shared& shared() { return *store->shared(); }

  // Direct access to the database file, beside the store's pool.
  platform::sqlite::Connection db() const;
  void exec(const std::string& sql) const;
  std::int64_t scalar(const std::string& sql) const;
  std::optional<std::string> text(const std::string& sql) const;

  // A row as the download worker would leave it, with a file of `size` bytes unless
  // `with_file` is false; answers the row id.
  std::int64_t insert_row(const std::string& path, const std::string& type, const std::string& status,
                          std::int64_t size, std::int64_t last_accessed = 1000, bool pinned = false,
                          bool with_file = true, std::string variant = "v");
  // n cached rows "<prefix><i>" without files, last used at first_access + i.
  void insert_many(const std::string& prefix, int n, const std::string& type, std::int64_t size,
                   std::int64_t first_access) const;
  std::string local_path_of(std::int64_t id) const;
  std::int64_t now_unix() const;

  MediaRequest request(const std::string& path, std::optional<std::string> url = std::nullopt,
                       std::string type = "image", std::optional<std::int64_t> version = std::nullopt) const;

  fs::path dir;
  fs::path root;
  fs::path db_path;
  platform::rt::ManualClock clock;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<MediaStore> store;
};

void write_file(const fs::path& p, std::size_t size);

}  // namespace media_test
