/*
 * Serves the four sync endpoints of one shop over a real HTTP server and builds each answer from
 * state the test sets up first. A request goes to the handler for its path, which takes the lock,
 * lets a fault from fail() win, then uses a scripted answer or builds a default one from the
 * offered tables. The setters take the same lock, so a test may change the answers while requests
 * are running.
 */
#pragma once
// A shop's back end on 127.0.0.1 for the actor's tests: "info", "table" (cursor = offset),
// "delta" and "push" with scripted answers, and the log of requests it served.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/http_server.hpp"

namespace kavdron_sync_core::testing {

class FakeBackend {
 public:
  using Response = kv_test::ScriptedResponse;

  explicit FakeBackend(std::string shop = "s1") : shop_(std::move(shop)) {
    // The handlers below capture this, so the object must stay at its address for as long as the
    // server can call them.
    server.start();
    server.on(path("info"), [this](const kv_test::ServedRequest&) { return info(); });
    server.on(path("table"), [this](const kv_test::ServedRequest& r) { return table(r); });
    server.on(path("delta"), [this](const kv_test::ServedRequest& r) { return delta(r); });
    server.on(path("push"), [this](const kv_test::ServedRequest& r) { return push(r); });
  }

  std::string path(std::string_view endpoint) const {
    return "/v1/shops/" + shop_ + "/sync/" + std::string(endpoint);
  }

  // Offers `name` with `rows` (ids "<name>-<n>"), announced with its row count.
  void offer(const std::string& name, std::size_t rows, std::size_t page = 1000) {
    // A second offer of the same name appends rows whose ids start again at 0, replaces the page
    // size and lists the name twice in info.
    std::lock_guard lock(mu_);
    auto& t = tables_[name];
    t.page = page;
    for (std::size_t i = 0; i < rows; ++i) t.rows.push_back({{"id", name + "-" + std::to_string(i)}, {"n", i}});
    order_.push_back(name);
  }
  // Offered in info but answered 404.
  void offer_missing(const std::string& name) {
    // The name goes into order_ but not into tables_, so info lists it without a row_count and
    // table finds nothing to serve.
    std::lock_guard lock(mu_);
    missing_.push_back(name);
    order_.push_back(name);
  }
  void set_lsn(std::string lsn) {
    std::lock_guard lock(mu_);
    lsn_ = std::move(lsn);
  }
  // Delta answers in order, the last repeated; none answers an empty last page.
  void script_delta(std::vector<Response> answers) {
    std::lock_guard lock(mu_);
    delta_ = std::move(answers);
  }
  // Push answers in order, the last repeated; none accepts every mutation.
  void script_push(std::vector<Response> answers) {
    std::lock_guard lock(mu_);
    push_ = std::move(answers);
  }
  // Answers every request of `endpoint` with `r` until cleared.
  void fail(const std::string& endpoint, Response r) {
    std::lock_guard lock(mu_);
    // Faults are checked before the scripted answers, so a faulted delta or push request does not
    // use up a scripted one.
    faults_[endpoint] = std::move(r);
  }
  void clear_faults() {
    std::lock_guard lock(mu_);
    faults_.clear();
  }

  // The requests of one endpoint, in order.
  std::vector<kv_test::ServedRequest> requests(std::string_view endpoint) const {
    std::vector<kv_test::ServedRequest> out;
    // Filters the server's own log by exact path, so the query string plays no part in the match.
    for (auto& r : server.requests()) {
      if (r.path == path(endpoint)) out.push_back(r);
    }
    return out;
  }

  // Called with each table request before it is served, outside the back end's lock: it may
  // wait for the shop's database, or answer in the page's place.
  std::function<std::optional<Response>(const kv_test::ServedRequest&)> before_table;

  static std::string param(const std::string& query, const std::string& key) {
    // Splits the query at each '&' and matches "key=" only at the start of a part, so "name" does
    // not match "rename=x". The value comes back without percent-decoding, and a missing key looks
    // the same as an empty value.
    std::size_t pos = 0;
    while (pos <= query.size()) {
      auto end = query.find('&', pos);
      if (end == std::string::npos) end = query.size();
      auto part = query.substr(pos, end - pos);
      if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
      pos = end + 1;
    }
    return "";
  }

  kv_test::HttpServer server;

 private:
  struct Table {
    std::vector<nlohmann::json> rows;
    std::size_t page = 1000;
  };

  std::optional<Response> fault(const std::string& endpoint) {
    // The caller must already hold mu_; the mutex is not recursive, so locking here would deadlock
    // the handlers.
    auto it = faults_.find(endpoint);
    if (it == faults_.end()) return std::nullopt;
    return it->second;
  }

  Response info() {
    std::lock_guard lock(mu_);
    if (auto f = fault("info")) return *f;
    nlohmann::json tables = nlohmann::json::array();
    for (const auto& name : order_) {
      auto it = tables_.find(name);
      nlohmann::json t = {{"name", name}};
      if (it != tables_.end()) t["row_count"] = it->second.rows.size();
      tables.push_back(t);
    }
    return Response::json(200, nlohmann::json({{"current_lsn", lsn_}, {"tables", tables}}).dump());
  }

  Response table(const kv_test::ServedRequest& r) {
    if (before_table) {
      if (auto answer = before_table(r)) return *answer;
    }
    std::lock_guard lock(mu_);
    if (auto f = fault("table")) return *f;
    auto it = tables_.find(param(r.query, "name"));
    if (it == tables_.end()) return Response::json(404, R"({"error":{"code":"not_found","message":"no such table"}})");
    // A cursor is "c" followed by a row offset, and none means offset 0. With 2500 rows and pages
    // of 1000 the client gets c1000, then c2000, then rows 2000 to 2499 with has_more false and no
    // next_cursor. An offset past the end gives an empty last page.
    const auto cursor = param(r.query, "cursor");
    const std::size_t from = cursor.empty() ? 0 : std::stoul(cursor.substr(1));
    const std::size_t to = std::min(it->second.rows.size(), from + it->second.page);
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = from; i < to; ++i) rows.push_back(it->second.rows[i]);
    nlohmann::json page = {{"rows", rows}, {"has_more", to < it->second.rows.size()}};
    if (to < it->second.rows.size()) page["next_cursor"] = "c" + std::to_string(to);
    return Response::json(200, page.dump());
  }

  Response delta(const kv_test::ServedRequest&) {
    std::lock_guard lock(mu_);
    if (auto f = fault("delta")) return *f;
    if (delta_.empty()) return Response::json(200, R"({"events":[],"has_more":false})");
    // Copied before the erase, which would destroy the element. With answers A and B the requests
    // get A, B, B and so on, because the last one is never removed.
    auto r = delta_.front();
    if (delta_.size() > 1) delta_.erase(delta_.begin());
    return r;
  }

  Response push(const kv_test::ServedRequest& r) {
    std::lock_guard lock(mu_);
    if (auto f = fault("push")) return *f;
    if (!push_.empty()) {
      auto a = push_.front();
      if (push_.size() > 1) push_.erase(push_.begin());
      return a;
    }
    // Parsing without exceptions turns a malformed body into a value that is not an object, which
    // is answered with 200 and no results.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    nlohmann::json results = nlohmann::json::array();
    if (body.is_object() && body.contains("mutations")) {
      for (std::size_t i = 0; i < body["mutations"].size(); ++i) results.push_back({{"index", i}, {"ok", true}});
    }
    return Response::json(200, nlohmann::json({{"results", results}}).dump());
  }

  std::string shop_;
  mutable std::mutex mu_;
  std::map<std::string, Table> tables_;
  std::vector<std::string> order_;
  std::vector<std::string> missing_;
  std::string lsn_ = "0/100";
  std::vector<Response> delta_;
  std::vector<Response> push_;
  std::map<std::string, Response> faults_;
};

}  // namespace kavdron_sync_core::testing
