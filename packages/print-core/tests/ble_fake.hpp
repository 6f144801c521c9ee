/*
 * Implements the platform::ble interfaces in memory, with answers scripted through public fields
 * that a test sets before it runs a job. A Central hands out at most one Adapter, which hands out
 * its known Peripherals. Adapter and peripherals are given the same Log, so a test can check the
 * order and spacing of calls across them. Only calls with a visible effect on the radio are
 * logged; reading the state, properties, characteristics or MTU leaves no entry.
 */
#pragma once
// A scripted Bluetooth LE central for the print job's rules, on a manual clock. Calls are
// recorded with the clock's time; a "hang" waits until it is cancelled.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ble/central.hpp"
#include "platform/runtime/clock.hpp"

namespace ble_fake {

namespace pb = platform::ble;
using platform::rt::Task;
using Clock = std::shared_ptr<const platform::rt::SteadyClock>;
using Time = std::chrono::steady_clock::time_point;

// connect honours all four values, while discover_services acts only on fail and hang and treats
// deny like ok.
enum class Outcome { ok, fail, deny, hang };

struct Call {
  std::string what;
  Time at;
  // Set only for writes, together with mode; other calls leave the defaults.
  std::size_t bytes = 0;
  pb::WriteMode mode = pb::WriteMode::with_response;
};

struct Log {
  std::mutex m;
  std::vector<Call> calls;
  void add(Call c) {
    std::lock_guard lock(m);
    calls.push_back(std::move(c));
  }
  // Returns a copy taken under the lock. names and only go through it and must not lock m
  // themselves, because std::mutex isn't recursive.
  std::vector<Call> all() {
    std::lock_guard lock(m);
    return calls;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : all()) out.push_back(c.what);
    return out;
  }
  std::vector<Call> only(const std::string& what) {
    std::vector<Call> out;
    for (const auto& c : all())
      if (c.what == what) out.push_back(c);
    return out;
  }
};

inline pb::Error failure(pb::ErrorKind kind = pb::ErrorKind::other) { return pb::Error{kind, "scripted failure"}; }

// Sleeps for 24 hours of the given clock, far beyond the 1000 seconds that one drive call in the
// tests can advance. In practice it ends only when the caller cancels it.
inline Task<void> hang(Clock clock) {
  auto c = clock;
  auto wait = c->sleep_until(c->now() + std::chrono::hours(24));
  co_await std::move(wait);
}

class Peripheral : public pb::Peripheral {
 public:
  Peripheral(Clock clock, std::shared_ptr<Log> log, std::string id, std::optional<std::string> name,
             std::optional<std::int16_t> rssi)
      : clock_(std::move(clock)), log_(std::move(log)), id_(std::move(id)), props_{std::move(name), rssi} {}

  std::deque<Outcome> connects;  // consumed one per attempt; ok once empty
  Outcome discovery = Outcome::ok;
  // The single default characteristic accepts writes without response only. Tests flip its flags
  // or append others to change what the job may pick.
  std::vector<pb::Characteristic> chars{{"0000ff02-0000-1000-8000-00805f9b34fb", "0000ff00-0000-1000-8000-00805f9b34fb",
                                         false, true}};
  // 23 is the smallest MTU that Bluetooth LE allows, and it leaves 20 bytes for each write.
  std::uint16_t att_mtu = 23;
  // Both indexes count from 0 over the life of the object, not per connection, and -1 matches no
  // write.
  int fail_write = -1;  // index of the write that fails
  int hang_write = -1;  // index of the write that never completes
  bool hang_disconnect = false;
  bool no_properties = false;

  std::string id() const override { return id_; }
  Task<pb::BleResult<std::optional<pb::Properties>>> properties() override {
    // Answers with success but no value, which is a different case from an error.
    if (no_properties) co_return std::optional<pb::Properties>{};
    co_return std::optional<pb::Properties>(props_);
  }
  Task<pb::BleResult<void>> connect() override {
    // Logged before the outcome is applied, so attempts that fail or hang are recorded too.
    log_->add({"connect", clock_->now()});
    Outcome o = Outcome::ok;
    if (!connects.empty()) {
      o = connects.front();
      connects.pop_front();
    }
    if (o == Outcome::hang) {
      auto waiting = hang(clock_);
      co_await std::move(waiting);
    }
    if (o == Outcome::fail) co_return platform::err(failure());
    if (o == Outcome::deny) co_return platform::err(failure(pb::ErrorKind::permission_denied));
    co_return pb::BleResult<void>{};
  }
  Task<pb::BleResult<void>> disconnect() override {
    log_->add({"disconnect", clock_->now()});
    if (hang_disconnect) {
      auto waiting = hang(clock_);
      co_await std::move(waiting);
    }
    co_return pb::BleResult<void>{};
  }
  Task<pb::BleResult<void>> discover_services() override {
    log_->add({"discover", clock_->now()});
    if (discovery == Outcome::hang) {
      auto waiting = hang(clock_);
      co_await std::move(waiting);
    }
    if (discovery == Outcome::fail) co_return platform::err(failure());
    co_return pb::BleResult<void>{};
  }
  Task<pb::BleResult<std::vector<pb::Characteristic>>> characteristics() override { co_return chars; }
  Task<pb::BleResult<std::uint16_t>> mtu() override { co_return att_mtu; }
  Task<pb::BleResult<void>> write(pb::Characteristic, std::vector<std::uint8_t> bytes, pb::WriteMode mode) override {
    // The number is taken and the call logged before any failure, so with fail_write = 3 the log
    // holds four writes, the last being the failed one.
    const int n = writes_++;
    log_->add({"write", clock_->now(), bytes.size(), mode});
    if (n == fail_write) co_return platform::err(failure());
    if (n == hang_write) {
      auto waiting = hang(clock_);
      co_await std::move(waiting);
    }
    co_return pb::BleResult<void>{};
  }

 private:
  Clock clock_;
  std::shared_ptr<Log> log_;
  std::string id_;
  pb::Properties props_;
  int writes_ = 0;
};

class Adapter : public pb::Adapter {
 public:
  Adapter(Clock clock, std::shared_ptr<Log> log) : clock_(std::move(clock)), log_(std::move(log)) {}

  pb::AdapterState power = pb::AdapterState::powered_on;
  std::vector<std::shared_ptr<Peripheral>> known;
  // Become known at the given listing after discovery started (1 = the first poll).
  std::shared_ptr<Peripheral> appears;
  int appears_at = 1;

  Task<pb::BleResult<pb::AdapterState>> state() override { co_return power; }
  Task<pb::BleResult<void>> start_discovery(std::vector<std::string>) override {
    log_->add({"start", clock_->now()});
    discovering_ = true;
    co_return pb::BleResult<void>{};
  }
  Task<pb::BleResult<void>> stop_discovery() override {
    log_->add({"stop", clock_->now()});
    co_return pb::BleResult<void>{};
  }
  Task<pb::BleResult<std::vector<std::shared_ptr<pb::Peripheral>>>> peripherals() override {
    log_->add({"list", clock_->now()});
    // Only listings made after start_discovery count, so a look before it doesn't use up a poll.
    // With appears_at = 3 the third listing after the start is the first to contain the device.
    // Clearing appears keeps it from being added twice.
    if (discovering_ && appears && ++polls_ >= appears_at) {
      known.push_back(appears);
      appears = nullptr;
    }
    co_return std::vector<std::shared_ptr<pb::Peripheral>>(known.begin(), known.end());
  }

 private:
  Clock clock_;
  std::shared_ptr<Log> log_;
  bool discovering_ = false;
  int polls_ = 0;
};

class Central : public pb::Central {
 public:
  explicit Central(std::shared_ptr<Adapter> a) : adapter_(std::move(a)) {}
  Task<pb::BleResult<std::vector<std::shared_ptr<pb::Adapter>>>> adapters() override {
    // Counts requests even when there is no adapter, which lets tests tell a cached adapter from a
    // repeated lookup.
    ++created;
    if (!adapter_) co_return std::vector<std::shared_ptr<pb::Adapter>>{};
    co_return std::vector<std::shared_ptr<pb::Adapter>>{adapter_};
  }
  int created = 0;

 private:
  std::shared_ptr<Adapter> adapter_;
};

}  // namespace ble_fake
