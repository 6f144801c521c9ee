/*
 * Checks the speed test in two parts: the arithmetic on given figures, then whole downloads from a
 * scripted local server that the fixture starts for each test.
 */
#include "kavdron_desktop_core/commands/network.hpp"

#include <gtest/gtest.h>


#include "platform/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace {

namespace net = kavdron_desktop_core::commands::network;
namespace rt = platform::rt;
using kv_test::ScriptedResponse;
using namespace std::chrono_literals;

// The rate is in millions of bits per second: 500000 bytes are 4,000,000 bits, so one second gives
// 4.0 and a quarter of a second 16.0. The third case shows that the rate uses the full 0.0019999 s
// although the reported duration is 1 ms.
TEST(SpeedTestMeasure, FiguresFromBytesAndTime) {
  struct Case {
    std::uint64_t bytes;
    std::chrono::nanoseconds elapsed;
    double mbps;
    std::uint64_t ms;
  } cases[] = {
      {500000, 1s, 4.0, 1000},
      {500000, 250ms, 16.0, 250},
      {500000, 1999900ns, 4.0 / 0.0019999, 1},  // the sub-millisecond part is dropped
      {0, 5ms, 0.0, 5},
      {1000, 2s + 500ms, 0.0032, 2500},
  };
  for (const auto& c : cases) {
    auto r = net::measure(c.bytes, c.elapsed);
    EXPECT_EQ(r.bytes_downloaded, c.bytes);
    EXPECT_EQ(r.duration_ms, c.ms);
    EXPECT_DOUBLE_EQ(r.mbps, c.mbps);
  }
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(net::to_json({4.5, 500000, 1000}).dump(), R"({"mbps":4.5,"bytes_downloaded":500000,"duration_ms":1000})");
}

class SpeedTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  kv_test::HttpServer server;
};

TEST_F(SpeedTest, TimesTheWholeDownload) {
  server.on("/__down", ScriptedResponse::text(200, std::string(500000, '0'), "application/octet-stream"));
  auto r = rt::block_on(net::download_speed(server.base_url()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bytes_downloaded, 500000u);
  // 4 megabits over the elapsed time, which duration_ms truncates.
  EXPECT_LE(r->mbps * static_cast<double>(r->duration_ms) / 1000.0, 4.0 + 1e-9);
  // The true time lies between duration_ms and one millisecond more, so the two products enclose 4
  // megabits; 1e-9 allows for rounding.
  EXPECT_GE(r->mbps * static_cast<double>(r->duration_ms + 1) / 1000.0, 4.0 - 1e-9);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/__down?bytes=500000");
  EXPECT_EQ(log[0].method, "GET");
}

TEST_F(SpeedTest, AnErrorPageIsMeasuredLikeThePayload) {
  server.on("/__down", ScriptedResponse::text(503, "slow down"));
  auto r = rt::block_on(net::download_speed(server.base_url()));
  ASSERT_TRUE(r);
  // "slow down" is nine bytes: the status does not turn the download into an error.
  EXPECT_EQ(r->bytes_downloaded, 9u);
}

TEST_F(SpeedTest, AFailedDownloadAnswersTheClientsErrorText) {
  // The address is read while the server runs; stopping it then leaves a port that refuses
  // connections.
  std::string base = server.base_url();
  server.stop();
  auto r = rt::block_on(net::download_speed(base));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("connection refused: ")) << r.error();
}

}  // namespace
