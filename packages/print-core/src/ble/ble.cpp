/*
 * Lists the named Bluetooth LE printers around and carries one job's bytes to a chosen one. A job
 * goes through send, which holds the job lock while adapter, find, connect, write_job and a
 * bounded disconnect run in that order; scan needs only the adapter and does not take that lock.
 * The coroutines of Bluetooth first copy the shared State pointer, so the state outlives their
 * suspensions. Errors of the central pass through map_err, which logs them and adds a detail,
 * while conditions found here come from fail without one. Waits use the clock in Timing, and
 * within puts a limit on connecting, service discovery, writes and disconnecting.
 */
#include "kavdron_print_core/ble.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "kavdron_print_core/ble_rules.hpp"
#include "kavdron_print_core/blocking.hpp"
#include "platform/ble/bluez.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/mutex.hpp"

namespace kavdron_print_core::ble {

namespace pb = platform::ble;
namespace rt = platform::rt;
using namespace boost::asio::experimental::awaitable_operators;
using error::Code;

namespace {

constexpr std::string_view kTarget = "kavdron_print_core::ble";

// Pairs a code with its fixed sentence. A code without a case here is itself replaced by
// ble_connect_failed, so a new Bluetooth code needs its own case to reach the page.
PrintError fail(Code code) {
  switch (code) {
    case Code::ble_not_found: return error::err(code, error::msg::ble_not_found);
    case Code::ble_permission: return error::err(code, error::msg::ble_permission);
    case Code::ble_off: return error::err(code, error::msg::ble_off);
    case Code::ble_unavailable: return error::err(code, error::msg::ble_unavailable());
    case Code::ble_unsupported: return error::err(code, error::msg::ble_unsupported());
    case Code::interrupted: return error::err(code, error::msg::interrupted);
    default: return error::err(Code::ble_connect_failed, error::msg::ble_connect_failed);
  }
}

std::string_view kind_name(pb::ErrorKind k) {
  switch (k) {
    case pb::ErrorKind::permission_denied: return "PermissionDenied";
    case pb::ErrorKind::device_not_found: return "DeviceNotFound";
    case pb::ErrorKind::not_supported: return "NotSupported";
    case pb::ErrorKind::not_connected: return "NotConnected";
    case pb::ErrorKind::no_adapter: return "NoAdapter";
    case pb::ErrorKind::timed_out: return "TimedOut";
    case pb::ErrorKind::other: break;
  }
  return "Other";
}

// The task's result, or nothing when `limit` passed first (the task is then cancelled).
template <class T>
rt::Task<std::optional<T>> within(rt::Task<T> task, std::shared_ptr<const rt::SteadyClock> clock,
                                  milliseconds limit) {
  // The deadline is taken when the race begins, so time spent before the task is awaited does not
  // count against the limit.
  auto timer = clock->sleep_until(clock->now() + limit);
  auto race = std::move(task) || std::move(timer);
  auto first = co_await std::move(race);
  // The variant's index is the operand's place in the race: 0 holds the task's own result, 1 means
  // the timer won. An empty optional therefore means only a time-out; a task that failed in time
  // still comes back as a value holding its error.
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

rt::Task<void> sleep(const std::shared_ptr<const rt::SteadyClock>& clock, milliseconds d) {
  // The clock comes in by reference, so the coroutine takes its own share before it suspends and
  // no longer depends on the caller's pointer during the pause.
  auto c = clock;
  auto wait = c->sleep_until(c->now() + d);
  co_await std::move(wait);
}

// True for an empty string too, because all_of holds on an empty range. The range from tab to
// carriage return also covers line feed, vertical tab and form feed.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<BleDevice>& devices) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& d : devices) {
    nlohmann::ordered_json o;
    o["id"] = d.id;
    o["name"] = d.name;
    // The key is written even without a reading, as an explicit null, so each object has the same
    // three keys.
    o["rssi"] = d.rssi ? nlohmann::ordered_json(*d.rssi) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(o));
  }
  return out;
}

CentralFactory bluez(std::string bus_address) {
  return [bus_address = std::move(bus_address)] { return pb::bluez_central({bus_address}); };
}

std::size_t chunk_size(std::uint16_t mtu) {
  // The test keeps the unsigned subtraction from wrapping for an MTU below 3. An MTU of 185 gives
  // 182; 23 gives exactly the lower bound of 20, and 517 gives 514, which is cut to 512.
  const std::size_t payload = mtu > 3 ? mtu - 3u : 0u;
  return std::clamp<std::size_t>(payload, 20, 512);
}

milliseconds pause_after(std::size_t chunk, bool with_response) {
  if (with_response) return milliseconds(0);
  // Adding 9 rounds the division up: a chunk of 182 gives 191 / 10 = 19 ms, while a chunk of 20
  // gives 2 and is raised to 5 ms.
  return milliseconds(std::max<std::size_t>(5, (chunk + 9) / 10));
}

PrintError map_err(const pb::Error& e) {
  platform::log::warn(kTarget, "print: ble error: {}", e.display());
  // Kinds without a case below, such as a lost connection or a time-out, keep this starting value.
  Code code = Code::ble_connect_failed;
  switch (e.kind) {
    case pb::ErrorKind::permission_denied: code = Code::ble_permission; break;
    case pb::ErrorKind::device_not_found: code = Code::ble_not_found; break;
    case pb::ErrorKind::not_supported: code = Code::ble_unavailable; break;
    default: break;
  }
  return fail(code).with_detail(e.display());
}

struct Bluetooth::State {
  CentralFactory factory;
  Timing timing;
  // Held while the adapter is being created, so one caller creates it and the others wait.
  rt::AsyncMutex creating;
  // Guards the two pointers below for short copies and stores only. It is a blocking mutex, so it
  // must not be held across a co_await.
  std::mutex m;
  std::shared_ptr<pb::Central> central;
  std::shared_ptr<pb::Adapter> adapter;  // ble::ADAPTER: set once, never cleared
  // Held by send from before the adapter lookup until after the disconnect, so two jobs never
  // share the connection steps.
  rt::AsyncMutex job;                    // ble::JOB
};

Bluetooth::Bluetooth(CentralFactory factory, Timing timing) : s_(std::make_shared<State>()) {
  s_->factory = std::move(factory);
  s_->timing = std::move(timing);
}

Bluetooth::~Bluetooth() = default;

const Timing& Bluetooth::timing() const { return s_->timing; }

// Checks for a stored adapter, takes the creation lock if there is none, then checks again. A
// failed creation stores nothing, so the next call tries from the start.
rt::Task<PrintResult<std::shared_ptr<pb::Adapter>>> Bluetooth::adapter() {
  auto s = s_;
  std::shared_ptr<pb::Adapter> adapter;
  {
    std::lock_guard lock(s->m);
    adapter = s->adapter;
  }
  if (!adapter) {
    auto locking = s->creating.lock();
    auto guard = co_await std::move(locking);
    {
      // A caller that waited for the lock finds here the adapter the previous holder stored, and
      // skips creation.
      std::lock_guard lock(s->m);
      adapter = s->adapter;
    }
    if (!adapter) {
      // The lambda owns a copy of the factory because it runs on a pool thread, away from this
      // coroutine.
      auto create = [factory = s->factory] { return factory(); };
      auto creating = device_blocking(std::move(create));
      auto central = co_await std::move(creating);
      if (!central) co_return platform::err(map_err(central.error()));
      auto listing = (*central)->adapters();
      auto adapters = co_await std::move(listing);
      if (!adapters) co_return platform::err(map_err(adapters.error()));
      // With several adapters the first one listed is used; with none, front() would have nothing
      // to return.
      if (adapters->empty()) co_return platform::err(fail(Code::ble_unavailable));
      adapter = adapters->front();
      std::lock_guard lock(s->m);
      s->central = std::move(*central);
      s->adapter = adapter;
    }
  }
  // Read on every use, so Bluetooth switched off between jobs is noticed by the next one.
  auto reading = adapter->state();
  auto state = co_await std::move(reading);
  if (!state) co_return platform::err(map_err(state.error()));
  // Only a definite powered-off state stops the caller; other states go on, and a real problem
  // then shows up in the next operation.
  if (*state == pb::AdapterState::powered_off) co_return platform::err(fail(Code::ble_off));
  co_return adapter;
}

rt::Task<PrintResult<std::vector<BleDevice>>> Bluetooth::scan(milliseconds duration) {
  auto s = s_;
  auto getting = adapter();
  auto a = co_await std::move(getting);
  if (!a) co_return platform::err(std::move(a).error());
  auto adapter = *a;
  auto starting = adapter->start_discovery({});
  auto started = co_await std::move(starting);
  if (!started) co_return platform::err(map_err(started.error()));
  auto waiting = sleep(s->timing.clock, duration);
  co_await std::move(waiting);
  auto listing = adapter->peripherals();
  auto listed = co_await std::move(listing);
  // A failed listing is kept rather than returned at once, so that discovery is stopped first.
  std::optional<PrintError> failed;
  if (!listed) failed = map_err(listed.error());
  auto stopping = adapter->stop_discovery();
  co_await std::move(stopping);
  if (failed) co_return platform::err(std::move(*failed));

  std::vector<BleDevice> out;
  for (const auto& p : *listed) {
    auto reading = p->properties();
    auto props = co_await std::move(reading);
    // A device whose properties cannot be read or are absent is left out, and the scan goes on
    // with the rest.
    if (!props || !*props) continue;
    const auto& name = (*props)->local_name;
    if (!name || blank(*name)) continue;
    out.push_back(BleDevice{p->id(), *name, (*props)->rssi});
  }
  std::stable_sort(out.begin(), out.end(), [](const BleDevice& x, const BleDevice& y) {
    // A missing reading counts as -32768, the lowest 16-bit value, so -40 comes before -70 and
    // unknown comes last. The stable sort keeps the listing order among equals.
    return x.rssi.value_or(-32768) > y.rssi.value_or(-32768);
  });
  co_return out;
}

// Looks first among the peripherals the adapter already knows, which needs no discovery, and polls
// during a discovery only when that fails. The id is compared exactly, so it must have the form
// scan gave out.
rt::Task<PrintResult<Peripheral>> Bluetooth::find(std::shared_ptr<pb::Adapter> adapter, std::string id) {
  auto s = s_;
  auto match = [&id](const std::vector<Peripheral>& ps) -> Peripheral {
    for (const auto& p : ps)
      if (p->id() == id) return p;
    return nullptr;
  };
  auto listing = adapter->peripherals();
  auto known = co_await std::move(listing);
  if (!known) co_return platform::err(map_err(known.error()));
  if (auto p = match(*known)) co_return p;

  auto starting = adapter->start_discovery({});
  auto started = co_await std::move(starting);
  if (!started) co_return platform::err(map_err(started.error()));
  const auto& clock = s->timing.clock;
  const auto start = clock->now();
  Peripheral found;
  std::optional<PrintError> failed;
  // The limit is tested before each pause, not during it. With the defaults of 8000 and 250 ms
  // that is at most 32 rounds, and fewer when the listings themselves take time.
  while (clock->now() - start < s->timing.search_limit) {
    auto waiting = sleep(clock, s->timing.search_poll);
    co_await std::move(waiting);
    auto again = adapter->peripherals();
    auto listed = co_await std::move(again);
    if (!listed) {
      failed = map_err(listed.error());
      break;
    }
    found = match(*listed);
    if (found) break;
  }
  // Stopped on every way out, so a failed listing leaves no discovery running.
  auto stopping = adapter->stop_discovery();
  co_await std::move(stopping);
  if (failed) co_return platform::err(std::move(*failed));
  if (!found) co_return platform::err(fail(Code::ble_not_found));
  co_return found;
}

// Tries up to connect_attempts times and pauses after each failed try, the last included. With the
// default limits, two time-outs may take 2 × (10000 + 10000 + 600) = 41200 ms, counting the
// disconnect that follows each one.
rt::Task<PrintResult<void>> Bluetooth::connect(Peripheral p) {
  auto s = s_;
  const auto& t = s->timing;
  for (int attempt = 0; attempt < t.connect_attempts; ++attempt) {
    auto trying = within(p->connect(), t.clock, t.connect_timeout);
    auto outcome = co_await std::move(trying);
    // Two layers are tested: the optional says whether the attempt ended in time, the result
    // inside it whether it succeeded.
    if (outcome && *outcome) co_return PrintResult<void>{};
    // A permission refusal ends the attempts at once, without a pause or another try.
    if (outcome && outcome->error().kind == pb::ErrorKind::permission_denied)
      co_return platform::err(fail(Code::ble_permission));
    if (outcome) {
      platform::log::info(kTarget, "print: ble connect attempt {} failed: {}", attempt,
                          fmt::format("Error {{ kind: {}, text: \"{}\" }}", kind_name(outcome->error().kind),
                                      outcome->error().display()));
    } else {
      platform::log::info(kTarget, "print: ble connect attempt {} failed: {}", attempt, "TimedOut");
      // The system would otherwise go on connecting behind the next attempt.
      auto cancelling = within(p->disconnect(), t.clock, t.disconnect_timeout);
      co_await std::move(cancelling);
    }
    auto pausing = sleep(t.clock, t.connect_pause);
    co_await std::move(pausing);
  }
  co_return platform::err(fail(Code::ble_connect_failed));
}

// Expects a connected peripheral and leaves it connected on success and failure alike; send does
// the disconnecting.
rt::Task<PrintResult<void>> Bluetooth::write_job(Peripheral p, std::vector<std::uint8_t> bytes) {
  auto s = s_;
  const auto& t = s->timing;
  auto discovering = within(p->discover_services(), t.clock, t.discovery_timeout);
  auto discovered = co_await std::move(discovering);
  if (!discovered) co_return platform::err(fail(Code::ble_connect_failed));
  if (!*discovered) co_return platform::err(map_err(discovered->error()));

  auto listing = p->characteristics();
  auto chars = co_await std::move(listing);
  if (!chars) co_return platform::err(map_err(chars.error()));
  std::vector<ble_rules::BleCandidate> candidates;
  for (const auto& c : *chars) candidates.push_back({c.service_uuid, c.uuid, c.write, c.write_without_response});
  auto channel = ble_rules::pick(candidates);
  if (!channel) co_return platform::err(fail(Code::ble_unsupported));
  // The chosen channel carries full UUIDs, so the listed ones are completed the same way before
  // comparing. The service is compared too, since one characteristic UUID may occur under several
  // services.
  auto target = std::find_if(chars->begin(), chars->end(), [&](const pb::Characteristic& c) {
    return ble_rules::full_uuid(c.uuid) == channel->characteristic &&
           ble_rules::full_uuid(c.service_uuid) == channel->service;
  });
  if (target == chars->end()) co_return platform::err(fail(Code::ble_unsupported));
  const auto mode = channel->with_response ? pb::WriteMode::with_response : pb::WriteMode::without_response;

  auto reading = p->mtu();
  auto mtu = co_await std::move(reading);
  if (!mtu) co_return platform::err(map_err(mtu.error()));
  const std::size_t chunk = chunk_size(*mtu);
  const auto pause = pause_after(chunk, channel->with_response);

  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The last piece takes what is left: 1000 bytes in chunks of 182 go out as five full pieces
    // and one of 90. An empty job skips the loop and still succeeds.
    const std::size_t n = std::min(chunk, bytes.size() - sent);
    std::vector<std::uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(sent),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(sent + n));
    auto writing = within(p->write(*target, std::move(piece), mode), t.clock, t.write_timeout);
    auto written = co_await std::move(writing);
    if (!written || !*written) {
      const std::string why = written ? written->error().display() : std::string("timed out");
      platform::log::warn(kTarget, "print: ble write failed after {} bytes: {}", sent, why);
      // Counts only pieces whose write succeeded. A failure on the first piece is reported as a
      // connection failure, a later one as interrupted, because part of the job is then already
      // with the printer.
      co_return platform::err(fail(sent > 0 ? Code::interrupted : Code::ble_connect_failed));
    }
    sent += n;
    if (pause.count() > 0) {
      auto pausing = sleep(t.clock, pause);
      co_await std::move(pausing);
    }
  }
  // Keeps the link up for a while before send disconnects. The wait is longer without responses,
  // where a finished write does not confirm that the printer has taken the data.
  auto settling = sleep(t.clock, channel->with_response ? t.settle_with_response : t.settle_without_response);
  co_await std::move(settling);
  co_return PrintResult<void>{};
}

rt::Task<PrintResult<void>> Bluetooth::send(std::string id, std::vector<std::uint8_t> bytes) {
  auto s = s_;
  auto locking = s->job.lock();
  // This guard lives in the coroutine frame until send finishes, so each return below also
  // releases the job lock.
  auto job = co_await std::move(locking);
  auto getting = adapter();
  auto a = co_await std::move(getting);
  if (!a) co_return platform::err(std::move(a).error());
  auto finding = find(*a, std::move(id));
  auto p = co_await std::move(finding);
  if (!p) co_return platform::err(std::move(p).error());
  auto connecting = connect(*p);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return connected;
  auto writing = write_job(*p, std::move(bytes));
  // The outcome is held, not returned at once, so the disconnect also follows a failed write. The
  // result of the disconnect is dropped: it does not turn a printed job into an error.
  auto written = co_await std::move(writing);
  // Bounded, so a printer that never answers cannot hold the lock for every later job.
  auto disconnecting = within((*p)->disconnect(), s->timing.clock, s->timing.disconnect_timeout);
  co_await std::move(disconnecting);
  co_return written;
}

}  // namespace kavdron_print_core::ble
