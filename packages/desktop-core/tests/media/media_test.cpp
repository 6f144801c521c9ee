// The desktop side of the media cache: its events, the store's set-up and the scheme handler.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "kavdron_desktop_core/commands/media.hpp"
#include "kavdron_desktop_core/media/protocol.hpp"
#include "kavdron_desktop_core/media/setup.hpp"
#include "kavdron_desktop_core/media/shell_sink.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/builder.hpp"
#include "platform/shell/headless/headless.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::shell;

struct Shell {
  std::shared_ptr<headless::HeadlessBackend> backend = std::make_shared<headless::HeadlessBackend>();
  App app;
  std::mutex m;
  std::vector<std::string> events;

  Shell() {
    Builder b(backend);
    Context ctx;
    ctx.identifier = "com.kavdron.pos.test";
    auto built = b.build(std::move(ctx));
    if (!built) std::abort();
    app = *built;
    backend->set_event_observer([this](const headless::EmittedEvent& e) {
      std::lock_guard lock(m);
      events.push_back((e.target ? *e.target : "*") + " " + e.event + " " + e.payload.text());
    });
  }
};

class MediaDesktopTest : public ::testing::Test {
 protected:
  MediaDesktopTest() {
    home = fs::temp_directory_path() / ("kv-media-desktop-" + std::to_string(::getpid()));
    fs::remove_all(home);
    cache = home / "cache" / "com.kavdron.pos.test";
    data = home / "data" / "com.kavdron.pos.test";
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  }
  ~MediaDesktopTest() override { fs::remove_all(home); }
  fs::path home, cache, data;
};

TEST(ShellSink, EmitsBothEventsToEveryWindowWithSortedKeys) {
  Shell s;
  kavdron_desktop_core::media::ShellSink sink(s.app);
  sink.cached("p:v", "kavdron-media://localhost/images/ab/ab.webp");
  sink.failed("p:v", "kavdron-media: download failed for p: No remote URL");
  EXPECT_EQ(s.events, (std::vector<std::string>{
                          R"(* media-cached {"key":"p:v","localUrl":"kavdron-media://localhost/images/ab/ab.webp"})",
                          R"(* media-cache-error {"error":"kavdron-media: download failed for p: No remote URL","key":"p:v"})"}));
}

TEST_F(MediaDesktopTest, OpenMediaRegistersAStartedStore) {
  Shell s;
  auto r = kavdron_desktop_core::media::open_media(s.app, cache, data);
  ASSERT_TRUE(r) << r.error();
  auto store = s.app.state<kavdron_media_core::MediaStore>();
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::is_directory(cache / "kavdron_media"));
  EXPECT_TRUE(fs::is_regular_file(data / "media_cache.db"));

  namespace cmd = kavdron_desktop_core::commands::media;
  auto limits = platform::rt::block_on(cmd::get_cache_limits(store));
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->text(), R"({"imageLimitBytes":262144000,"videoLimitBytes":524288000})");
  auto resolved = platform::rt::block_on(cmd::resolve_media(kavdron_media_core::MediaRequest{"p", "v", "image", 2, {}}, store));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->text(), R"({"localPath":null,"remoteUrl":null,"status":"miss"})");
  auto cleared = platform::rt::block_on(cmd::clear_cache(store));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->text(), "null");
}

TEST_F(MediaDesktopTest, AFileThatIsNotADatabaseLeavesNoStore) {
  Shell s;
  fs::create_directories(data);
  std::ofstream(data / "media_cache.db") << std::string(4096, 'x');
  auto r = kavdron_desktop_core::media::open_media(s.app, cache, data);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("file is not a database"), std::string::npos) << r.error();
  EXPECT_FALSE(s.app.state<kavdron_media_core::MediaStore>());
}

TEST_F(MediaDesktopTest, TheSchemeServesTheCacheFolderOfTheApplication) {
  Shell s;
  fs::create_directories(cache / "kavdron_media" / "images" / "ab");
  std::ofstream(cache / "kavdron_media" / "images" / "ab" / "x.webp") << "RIFF";
  auto hit = kavdron_desktop_core::media::protocol::serve(
      s.app, SchemeRequest{"kavdron-media://localhost/images/ab/x.webp", "GET", {{"Range", "bytes=0-1"}}, ""});
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body, "RIFF");
  ASSERT_EQ(hit.headers.size(), 4u);
  EXPECT_EQ(hit.headers[1], (std::pair<std::string, std::string>{"Content-Length", "4"}));
  auto miss = kavdron_desktop_core::media::protocol::serve(
      s.app, SchemeRequest{"kavdron-media://localhost/images/ab/none.webp", "POST", {}, "body"});
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(miss.body, "Not Found");
}

}  // namespace
