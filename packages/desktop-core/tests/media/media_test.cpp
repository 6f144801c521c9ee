// The media cache's set-up and events on the desktop side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kavdron_desktop_core/media/events.hpp"
#include "kavdron_desktop_core/media/setup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavdron_desktop_core::media;

// Name and payload are joined into one string, so comparing the whole list also checks the order
// and that each call gave one event. Keys in `nlohmann::json` are sorted, which puts `error`
// before `key`.
TEST(MediaEvents, BothOutcomesBecomeEventsWithSortedKeys) {
  std::vector<std::string> seen;
  EventSink sink([&](std::string_view event, const nlohmann::json& payload) {
    seen.push_back(std::string(event) + " " + payload.dump());
  });
  sink.cached("p:v", "kavdron-media://localhost/images/ab/ab.webp");
  sink.failed("p:v", "kavdron-media: download failed for p: No remote URL");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(media-cached {"key":"p:v","localUrl":"kavdron-media://localhost/images/ab/ab.webp"})",
                      R"(media-cache-error {"error":"kavdron-media: download failed for p: No remote URL","key":"p:v"})"}));
}

class MediaSetup : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so `home` is already set. It clears what an
  // earlier run with the same process id may have left.
  MediaSetup() { fs::remove_all(home); }
  ~MediaSetup() override { fs::remove_all(home); }
  // Declared before `cache` and `data`, which are built from it.
  fs::path home = fs::temp_directory_path() / ("kv-media-setup-" + std::to_string(::getpid()));
  fs::path cache = home / "cache";
  fs::path data = home / "data";
  std::shared_ptr<EventSink> sink = std::make_shared<EventSink>([](std::string_view, const nlohmann::json&) {});
};

TEST_F(MediaSetup, OpensTheStoreInTheApplicationFolders) {
  auto store = open_store(cache, data, sink);
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE(fs::is_directory(cache / "kavdron_media"));
  EXPECT_TRUE(fs::is_regular_file(data / "media_cache.db"));
  // 262144000 is 250 * 1024 * 1024, the image limit of a store whose limits nobody has changed.
  EXPECT_EQ((*store)->limits().image_limit_bytes, 262144000);
}

TEST_F(MediaSetup, AFileThatIsNotADatabaseIsTheErrorToLog) {
  fs::create_directories(data);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the store opens it. The folder must exist first, because a stream does not create one.
  std::ofstream(data / "media_cache.db") << std::string(4096, 'x');
  auto store = open_store(cache, data, sink);
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("file is not a database"), std::string::npos) << store.error();
}

}  // namespace
