/*
 * Records each call the engine makes on its event sink, so tests can compare the calls afterwards.
 * Writers append under one mutex and the readers return copies taken under it, so a test may
 * inspect the results while other threads still report.
 */
#pragma once
// A sink that records what the engine reports.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavdron_sync_core/status.hpp"
#include "tests/support/eventually.hpp"

namespace kavdron_sync_core::testing {

using kv_test::eventually;

class RecordingSink : public status::EventSink {
 public:
  struct Changed {
    std::string shop;
    std::vector<std::string> tables;
    // Lets tests compare a whole recorded call, shop and names together, in one expectation.
    bool operator==(const Changed&) const = default;
  };

  void status(const status::Status& s) override {
    // With mu_ still free, the callback may call this sink's own readers; the status being
    // reported is not among them yet.
    if (on_status) on_status(s);
    std::lock_guard lock(mu_);
    statuses_.push_back(s);
  }
  void changed(std::string_view shop, const std::vector<std::string>& tables) override {
    std::lock_guard lock(mu_);
    changed_.push_back({std::string(shop), tables});
  }
  void auth_needed() override {
    std::lock_guard lock(mu_);
    ++auth_needed_;
  }
  void realtime(std::string_view shop, const std::vector<std::string>& messages) override {
    std::lock_guard lock(mu_);
    realtime_.push_back({std::string(shop), messages});
  }

  std::vector<status::Status> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  std::vector<Changed> changes() const {
    std::lock_guard lock(mu_);
    return changed_;
  }
  std::vector<Changed> realtime_calls() const {
    std::lock_guard lock(mu_);
    return realtime_;
  }
  int auth_requests() const {
    std::lock_guard lock(mu_);
    return auth_needed_;
  }

  // Called before a status is recorded, outside the sink's lock.
  std::function<void(const status::Status&)> on_status;

 private:
  mutable std::mutex mu_;
  std::vector<status::Status> statuses_;
  std::vector<Changed> changed_;
  // Reuses Changed for its shape: the tables field holds the messages here.
  std::vector<Changed> realtime_;
  int auth_needed_ = 0;
};

}  // namespace kavdron_sync_core::testing
