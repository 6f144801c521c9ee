/*
 * Runs the application's command binary as a child process, writes JSON requests to its input one
 * per line, and checks the JSON lines it prints. A local HTTP server stands in for the outside
 * services, and HOME is a temporary directory. Most tests send all their requests at once through
 * invoke(); the sign-in test keeps the child running, because it has to talk to the child's
 * listener between requests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/invoke/child.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using kv_test::ScriptedResponse;

constexpr const char* kBin = KAVDRON_INVOKE_BIN;

class DesktopServices : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
  }

  // Builds the list from fixed entries instead of copying the test's own environment. Only the
  // sanitizer options are carried over, and only when set, since getenv gives null otherwise. The
  // extra entries go last.
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                  "KAVDRON_SPEEDTEST_URL=" + server.base_url(),
                                  "KAVDRON_GEOCODER_URL=" + server.base_url()};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) e.push_back(std::string(keep) + "=" + v);
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  // Gives an empty string when there is no log file under the test's HOME.
  std::string log_text() const {
    std::ifstream in(home / ".local/share/com.kavdron.pos/logs/Kavdron POS.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs the requests, one a line, and gives the output lines.
  std::vector<std::string> invoke(const std::string& input, std::vector<std::string> extra_env = {}) {
    auto o = invoke_test::run(kBin, invoke_test::Options{env(std::move(extra_env)), input});
    // A failed exit is recorded with the child's error output but does not stop here, so the
    // caller still gets the lines that were printed.
    EXPECT_EQ(o.exit_code, 0) << o.err;
    last_err = o.err;
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    // getline drops the line ends, so expected lines have no "\n" here, unlike those compared with
    // read_line in the sign-in test.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  kv_test::TempDir tmp{"kv-services"};
  // Initialised from tmp, so it must stay declared after it.
  fs::path home = tmp.path();
  kv_test::HttpServer server;
  std::string last_err;
};

// Binding to port 0 makes the system pick an unused port. The acceptor closes on return, which
// leaves that port for the child to bind.
std::uint16_t free_port() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::string exchange(std::uint16_t port, const std::string& request) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  // With no size limit this read ends only on an error, normally end of file, so ec is expected
  // and ignored. The call therefore returns only once the peer closes the connection.
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}

TEST_F(DesktopServices, SignInListenerAnswersItsPortAndSendsTheCallbackEvent) {
  const auto port = free_port();
  // Only one port is offered, so the second start_oauth_server finds it taken by the first and
  // must report an error.
  invoke_test::Running app(kBin, env({"KAVDRON_OAUTH_PORTS=" + std::to_string(port)}));
  app.write("{\"id\":1,\"cmd\":\"start_oauth_server\",\"args\":{}}\n");
  EXPECT_EQ(app.read_line(), "{\"id\":1,\"ok\":" + std::to_string(port) + "}\n");
  app.write("{\"id\":2,\"cmd\":\"start_oauth_server\",\"args\":{}}\n");
  EXPECT_EQ(app.read_line(), "{\"id\":2,\"err\":\"no free sign-in port\"}\n");

  std::string page = exchange(port, "GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto split = page.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  // The body starts four bytes after split, past the blank line. A page of 300 bytes with split at
  // 100 must announce 300 - 100 - 4 = 196.
  EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - split - 4) + "\r\n"), std::string::npos);
  EXPECT_NE(page.find("<title>Kavdron sign-in</title>"), std::string::npos);

  EXPECT_EQ(exchange(port, "GET /token?a=1&b=%20x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  // The query is passed on undecoded, "%20" included. As this is the next line printed, the
  // earlier /callback request produced no event.
  EXPECT_EQ(app.read_line(), "{\"event\":\"oauth-callback\",\"payload\":\"a=1&b=%20x\"}\n");
  app.close_input();
  EXPECT_EQ(app.wait().exit_code, 0);
}

TEST_F(DesktopServices, SyncFetchPageAnswersTheDocumentOrTheErrorRecordAsText) {
  server.on("/doc", ScriptedResponse::json(200, R"({"z":[1],"a":true})"));
  server.on("/missing", ScriptedResponse::json(404, R"({"error":{"code":"not_found","message":"Shop missing"}})"));
  auto lines = invoke("{\"id\":1,\"cmd\":\"sync_fetch_page\",\"args\":{\"url\":\"" + server.url("/doc") +
                      "\",\"token\":\"t\"}}\n"
                      "{\"id\":2,\"cmd\":\"sync_fetch_page\",\"args\":{\"url\":\"" + server.url("/missing") + "\"}}\n");
  ASSERT_EQ(lines.size(), 2u);
  // The two answers may come in either order; sorting puts id 1 first because the lines differ
  // first at that digit.
  std::sort(lines.begin(), lines.end());
  // The server sent "z" before "a" and the answer has them the other way round, so the document is
  // compared in its re-serialised form.
  EXPECT_EQ(lines[0], R"({"id":1,"ok":{"a":true,"z":[1]}})");
  // The error is a string that itself holds JSON, hence the escaped quotes, with the HTTP status
  // added to the server's code and message.
  EXPECT_EQ(lines[1], R"({"id":2,"err":"{\"code\":\"not_found\",\"message\":\"Shop missing\",\"status\":404}"})");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  // Requests are matched by path because their order is not fixed either. The one sent without a
  // token must have no Authorization header at all.
  for (const auto& r : log) {
    if (r.path == "/doc") EXPECT_EQ(r.header("Authorization"), "Bearer t");
    else EXPECT_FALSE(r.header("Authorization"));
  }
}

TEST_F(DesktopServices, ReverseGeocodeNeedsTheKeyAndNeverShowsIt) {
  // The two answers are used in turn: the first request with a key gets the 200, the next one the
  // 403. The run without a key sends nothing and so uses up neither.
  server.on("/geocode/v1/json", std::vector{ScriptedResponse::json(200, R"({"results":[{"formatted":"Opera House"}]})"),
                                            ScriptedResponse::json(403, R"({"results":[]})")});
  const std::string req = "{\"id\":1,\"cmd\":\"reverse_geocode\",\"args\":{\"lat\":-33.8688,\"lng\":151.2093}}\n";
  EXPECT_EQ(invoke(req), std::vector<std::string>{R"({"id":1,"err":"environment variable not found"})"});
  EXPECT_EQ(server.request_count(), 0u);

  const std::vector<std::string> key = {"OPENCAGE_API_KEY=TopSecretKey"};
  EXPECT_EQ(invoke(req, key), std::vector<std::string>{R"({"id":1,"ok":"Opera House"})"});
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].query, "q=-33.8688,151.2093&key=TopSecretKey");
  EXPECT_EQ(invoke(req, key), std::vector<std::string>{R"({"id":1,"err":"geocoding failed: HTTP 403 Forbidden"})"});
  // The key travels in the query of the request, so an error that quoted the URL would expose it.
  // last_err holds the output of the latest run, the one that failed with 403.
  EXPECT_EQ(last_err.find("TopSecretKey"), std::string::npos);
  EXPECT_EQ(log_text().find("TopSecretKey"), std::string::npos);
}

TEST_F(DesktopServices, DownloadSpeedIsMeasuredAgainstTheConfiguredService) {
  server.on("/__down", ScriptedResponse::text(200, std::string(500000, '0'), "application/octet-stream"));
  auto lines = invoke("{\"id\":1,\"cmd\":\"test_download_speed\",\"args\":{}}\n");
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 is a prefix test. Speed and duration differ from run to run, so only the
  // text around them is compared.
  EXPECT_EQ(lines[0].rfind(R"({"id":1,"ok":{"mbps":)", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(R"("bytes_downloaded":500000,"duration_ms":)"), std::string::npos) << lines[0];
  // The size asked for is the size of the scripted body, which is why the answer above reports
  // exactly 500000 bytes.
  EXPECT_EQ(server.requests().at(0).target, "/__down?bytes=500000");
}

}  // namespace
