/*
 * Publishes a tree of D-Bus objects, each path extending its parent's, and answers clients from
 * values captured at construction or kept in State. Property getters and method handlers run on
 * the connection's event loop thread, while the test reads and changes the same State from its own
 * thread, under one mutex. The constructor registers the whole tree, then requests the bus name,
 * then starts the loop, so a client that sees the name finds every object in place.
 */
#include "tests/support/fake_bluez.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace kv_test {

// `m` guards powered, resolved, calls and writes; conn and objects are used only by the
// constructor and destructor. objects is declared after conn so that it is destroyed first, as
// each object depends on the connection.
struct FakeBluez::State {
  mutable std::mutex m;
  bool powered = true;
  std::map<std::string, bool> resolved;  // by address
  std::vector<std::string> calls;
  std::vector<FakeWrite> writes;
  std::unique_ptr<sdbus::IConnection> conn;
  std::vector<std::unique_ptr<sdbus::IObject>> objects;

  // Takes the lock itself, so the caller must not hold `m`. Connect, Disconnect and WriteValue
  // append directly because they change more under the same lock.
  void record(std::string call) {
    std::lock_guard lock(m);
    calls.push_back(std::move(call));
  }
};

namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";

// An object path may not contain colons, so "AA:BB:CC:DD:EE:FF" gives
// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF".
std::string device_path(const std::string& address) {
  std::string p = std::string(kAdapterPath) + "/dev_";
  for (char c : address) p.push_back(c == ':' ? '_' : c);
  return p;
}

}  // namespace

FakeBluez::FakeBluez(const std::string& bus_address, std::vector<FakeDevice> devices)
    : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.conn = sdbus::createSessionBusConnectionWithAddress(bus_address);
  // Handlers capture this plain pointer: State owns the objects that own the handlers, so
  // capturing the shared_ptr would form a cycle that is never freed.
  auto* st = state_.get();

  auto root = sdbus::createObject(*s.conn, "/");
  root->addObjectManager();
  root->finishRegistration();
  s.objects.push_back(std::move(root));

  auto adapter = sdbus::createObject(*s.conn, kAdapterPath);
  const char* a1 = "org.bluez.Adapter1";
  adapter->registerProperty("Powered").onInterface(a1).withGetter([st] {
    std::lock_guard lock(st->m);
    return st->powered;
  });
  adapter->registerProperty("Address").onInterface(a1).withGetter([] { return std::string("00:11:22:33:44:55"); });
  adapter->registerMethod("StartDiscovery").onInterface(a1).implementedAs([st] { st->record("StartDiscovery"); });
  adapter->registerMethod("StopDiscovery").onInterface(a1).implementedAs([st] { st->record("StopDiscovery"); });
  adapter->finishRegistration();
  s.objects.push_back(std::move(adapter));

  for (const auto& d : devices) {
    const auto path = device_path(d.address);
    auto dev = sdbus::createObject(*s.conn, path);
    const char* d1 = "org.bluez.Device1";
    const std::string address = d.address;
    // No lock is needed yet, because no handler can run before the event loop starts.
    s.resolved[address] = false;
    dev->registerProperty("Address").onInterface(d1).withGetter([address] { return address; });
    dev->registerProperty("Adapter").onInterface(d1).withGetter([] { return sdbus::ObjectPath(kAdapterPath); });
    // Without a name or RSSI the property is not registered at all, so a client finds it missing
    // rather than empty or zero.
    if (d.name) dev->registerProperty("Name").onInterface(d1).withGetter([n = *d.name] { return n; });
    if (d.rssi) dev->registerProperty("RSSI").onInterface(d1).withGetter([r = *d.rssi] { return r; });
    dev->registerProperty("ServicesResolved").onInterface(d1).withGetter([st, address] {
      std::lock_guard lock(st->m);
      return st->resolved[address];
    });
    // The call and the flag change under one lock, so a test that finds the call in calls() knows
    // ServicesResolved already reads true.
    dev->registerMethod("Connect").onInterface(d1).implementedAs([st, address] {
      std::lock_guard lock(st->m);
      st->calls.push_back("Connect " + address);
      st->resolved[address] = true;
    });
    dev->registerMethod("Disconnect").onInterface(d1).implementedAs([st, address] {
      std::lock_guard lock(st->m);
      st->calls.push_back("Disconnect " + address);
      st->resolved[address] = false;
    });
    dev->finishRegistration();
    s.objects.push_back(std::move(dev));

    int service_no = 0;
    for (const auto& svc : d.services) {
      char buf[32];
      // Numbers start at 1 within each device and are written as four hex digits: the tenth
      // service is "/service000a".
      std::snprintf(buf, sizeof buf, "/service%04x", ++service_no);
      const std::string spath = path + buf;
      auto so = sdbus::createObject(*s.conn, spath);
      const char* g1 = "org.bluez.GattService1";
      so->registerProperty("UUID").onInterface(g1).withGetter([u = svc.uuid] { return u; });
      so->registerProperty("Device").onInterface(g1).withGetter([path] { return sdbus::ObjectPath(path); });
      so->registerProperty("Primary").onInterface(g1).withGetter([] { return true; });
      so->finishRegistration();
      s.objects.push_back(std::move(so));

      int char_no = 0;
      for (const auto& ch : svc.characteristics) {
        // The buffer can be reused because spath holds its own copy of the service part. Numbers
        // restart in each service, as in "/service0001/char0002".
        std::snprintf(buf, sizeof buf, "/char%04x", ++char_no);
        auto co = sdbus::createObject(*s.conn, spath + buf);
        const char* c1 = "org.bluez.GattCharacteristic1";
        co->registerProperty("UUID").onInterface(c1).withGetter([u = ch.uuid] { return u; });
        co->registerProperty("Service").onInterface(c1).withGetter([spath] { return sdbus::ObjectPath(spath); });
        co->registerProperty("Flags").onInterface(c1).withGetter([f = ch.flags] { return f; });
        co->registerProperty("MTU").onInterface(c1).withGetter([m = d.mtu] { return m; });
        co->registerMethod("WriteValue")
            .onInterface(c1)
            .implementedAs([st, address, service = svc.uuid, uuid = ch.uuid](
                               const std::vector<std::uint8_t>& value,
                               const std::map<std::string, sdbus::Variant>& options) {
              // Stays empty when the client sends no "type" option or one that is not a string.
              std::string type;
              if (auto it = options.find("type"); it != options.end() && it->second.containsValueOfType<std::string>())
                type = it->second.get<std::string>();
              std::lock_guard lock(st->m);
              st->calls.push_back("WriteValue " + address);
              st->writes.push_back(FakeWrite{address, service, uuid, type, value});
            });
        co->finishRegistration();
        s.objects.push_back(std::move(co));
      }
    }
  }
  s.conn->requestName("org.bluez");
  s.conn->enterEventLoopAsync();
}

// The loop has to end before the objects are cleared, since a running handler uses both its object
// and State. The connection outlives them.
FakeBluez::~FakeBluez() {
  state_->conn->leaveEventLoop();
  state_->objects.clear();
}

void FakeBluez::set_powered(bool on) {
  std::lock_guard lock(state_->m);
  state_->powered = on;
}

// Returns a copy made under the lock, so later calls do not change what the test holds.
std::vector<std::string> FakeBluez::calls() const {
  std::lock_guard lock(state_->m);
  return state_->calls;
}

std::vector<FakeWrite> FakeBluez::writes() const {
  std::lock_guard lock(state_->m);
  return state_->writes;
}

}  // namespace kv_test
