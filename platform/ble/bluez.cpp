/*
 * Turns each operation on a central, adapter or peripheral into a D-Bus call to BlueZ and its
 * reply into a result. A caller goes from the central to adapters to peripherals, and every one of
 * these objects shares one Bus, so the connection lasts as long as any of them does. Calls start
 * on the caller's side, replies are decoded on the bus's event thread, and a oneshot channel
 * carries the result back to the waiting coroutine. D-Bus errors become Error values on the way.
 * Characteristics must be listed on a peripheral object before it can write, because the listing
 * records the object paths that writes go to.
 */
#include "platform/ble/bluez.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ble/address.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::ble {

namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kGattService = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
// How often discover_services looks at ServicesResolved; the caller bounds the whole wait.
constexpr auto kResolvePoll = std::chrono::milliseconds(50);

using Props = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Props>;
using Objects = std::map<sdbus::ObjectPath, Interfaces>;

// Sorts by the D-Bus error name alone; a name not listed here stays `other`. The message only
// reaches the text.
Error from_dbus(const sdbus::Error& e) {
  const auto& name = e.getName();
  ErrorKind kind = ErrorKind::other;
  if (name == "org.freedesktop.DBus.Error.AccessDenied" || name == "org.bluez.Error.NotPermitted" ||
      name == "org.bluez.Error.NotAuthorized")
    kind = ErrorKind::permission_denied;
  else if (name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.bluez.Error.DoesNotExist")
    kind = ErrorKind::device_not_found;
  else if (name == "org.bluez.Error.NotSupported" || name == "org.freedesktop.DBus.Error.ServiceUnknown")
    kind = ErrorKind::not_supported;
  else if (name == "org.bluez.Error.NotConnected")
    kind = ErrorKind::not_connected;
  else if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout")
    kind = ErrorKind::timed_out;
  // The name comes first in the text, and start_discovery relies on that when it looks for the
  // InProgress prefix.
  std::string text = name;
  if (!e.getMessage().empty()) text += ": " + e.getMessage();
  return Error{kind, std::move(text)};
}

// A property of another type counts as absent, so callers have one empty case to handle and
// Variant::get is not reached with the wrong type.
template <class T>
std::optional<T> prop(const Props& props, const std::string& key) {
  auto it = props.find(key);
  if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
  return it->second.get<T>();
}

// Changes ASCII letters only and ignores the locale, which is enough for UUID text: "0000FF00"
// becomes "0000ff00".
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The connection and one proxy per object path. Proxies live as long as the bus: a
// proxy dropped while its call is pending would cancel the reply its caller waits for.
class Bus {
 public:
  // The event loop runs on a thread of its own from here on, and reply handlers run on that
  // thread.
  explicit Bus(std::unique_ptr<sdbus::IConnection> c) : conn_(std::move(c)) { conn_->enterEventLoopAsync(); }
  // The event thread is stopped first, so no reply is being handed to a proxy as it goes.
  ~Bus() {
    conn_->leaveEventLoop();
    proxies_.clear();
  }

  // Calls `method` and decodes the reply on the bus's thread; the result comes back on
  // the caller's executor. Waiting for it is cancellable.
  template <class T>
  Task<BleResult<T>> call(std::string path, std::string iface, std::string method,
                          std::function<void(sdbus::MethodCall&)> args,
                          std::function<BleResult<T>(sdbus::MethodReply&)> decode) {
    auto [tx, rx] = rt::oneshot<BleResult<T>>();
    // The reply handler has to be copyable, so it holds the sender through a shared pointer; every
    // copy then refers to the same channel.
    auto sender = std::make_shared<rt::OneshotSender<BleResult<T>>>(std::move(tx));
    try {
      auto& proxy = this->proxy(path);
      auto msg = proxy.createMethodCall(iface, method);
      if (args) args(msg);
      // This form of callMethod returns at once and runs the handler when the reply or an error
      // arrives.
      proxy.callMethod(msg, [sender, decode](sdbus::MethodReply& reply, const sdbus::Error* e) {
        if (e) {
          sender->send(platform::err(from_dbus(*e)));
          return;
        }
        // Reading a reply of an unexpected signature throws. Caught here, it reaches the waiting
        // caller as an error instead of escaping into the event thread.
        try {
          sender->send(decode(reply));
        } catch (const sdbus::Error& de) {
          sender->send(platform::err(from_dbus(de)));
        }
      });
    } catch (const sdbus::Error& e) {
      co_return platform::err(from_dbus(e));
    }
    auto got = co_await rx.recv();
    if (!got) co_return platform::err(Error{ErrorKind::other, "the bus closed before the reply"});
    co_return std::move(*got);
  }

  // For methods whose reply carries nothing of use: the bool only gives call() a value to send,
  // and is dropped here.
  Task<BleResult<void>> call_void(std::string path, std::string iface, std::string method,
                                  std::function<void(sdbus::MethodCall&)> args = {}) {
    auto pending = call<bool>(std::move(path), std::move(iface), std::move(method), std::move(args),
                              [](sdbus::MethodReply&) -> BleResult<bool> { return true; });
    auto r = co_await std::move(pending);
    if (!r) co_return platform::err(std::move(r).error());
    co_return BleResult<void>{};
  }

  template <class T>
  Task<BleResult<T>> get(std::string path, std::string iface, std::string name) {
    // Properties.Get takes the interface first, then the property name.
    auto args = [iface, name](sdbus::MethodCall& m) { m << iface << name; };
    auto pending = call<T>(std::move(path), kProperties, "Get", args,
                           [name](sdbus::MethodReply& r) -> BleResult<T> {
                             // Get wraps its value in a variant whatever the property's type, so
                             // the type is checked before the value is taken out. A mismatch is an
                             // error here, whereas prop() treats it as absent.
                             sdbus::Variant v;
                             r >> v;
                             if (!v.containsValueOfType<T>())
                               return platform::err(Error{ErrorKind::other, "unexpected type of " + name});
                             return v.get<T>();
                           });
    co_return co_await std::move(pending);
  }

  // One call fetches the whole tree of objects with their interfaces and properties. Adapters,
  // devices and characteristics are all picked out of such a snapshot, which is as old as the
  // reply.
  Task<BleResult<Objects>> objects() {
    auto pending = call<Objects>("/", kObjectManager, "GetManagedObjects", {},
                                 [](sdbus::MethodReply& r) -> BleResult<Objects> {
                                   Objects o;
                                   r >> o;
                                   return o;
                                 });
    co_return co_await std::move(pending);
  }

 private:
  sdbus::IProxy& proxy(const std::string& path) {
    // Calls may start on several threads at once, so finding and creating a proxy happen under the
    // lock.
    std::lock_guard lock(m_);
    // The first use of a path inserts a null entry that is filled next. If createProxy throws, the
    // entry stays null and the next call for that path tries again.
    auto& p = proxies_[path];
    if (!p) p = sdbus::createProxy(*conn_, kService, path);
    // The reference stays good after the lock is released: the map owns the proxy through a
    // pointer, and entries are dropped only when the Bus is destroyed.
    return *p;
  }

  std::unique_ptr<sdbus::IConnection> conn_;
  std::mutex m_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
};

// One device as it stood when peripherals() listed it. The name and RSSI are fixed from then on,
// while the paths and MTU are filled in by characteristics().
class BluezPeripheral : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<Bus> bus, std::string path, std::string id, Properties props)
      : bus_(std::move(bus)), path_(std::move(path)), id_(std::move(id)), props_(std::move(props)) {}

  std::string id() const override { return id_; }

  // Answers from the stored snapshot without a bus call; a fresh RSSI takes another peripherals()
  // call on the adapter.
  Task<BleResult<std::optional<Properties>>> properties() override {
    co_return std::optional<Properties>(props_);
  }

  Task<BleResult<void>> connect() override {
    auto pending = bus_->call_void(path_, kDevice, "Connect");
    co_return co_await std::move(pending);
  }
  Task<BleResult<void>> disconnect() override {
    auto pending = bus_->call_void(path_, kDevice, "Disconnect");
    co_return co_await std::move(pending);
  }

  // Asks for the property again after each pause until it is true, and a failed read ends the
  // wait. With services resolved 120 ms in, the looks at about 0, 50 and 100 ms find false and the
  // one at about 150 ms succeeds. There is no limit of its own.
  Task<BleResult<void>> discover_services() override {
    for (;;) {
      auto pending = bus_->get<bool>(path_, kDevice, "ServicesResolved");
      auto resolved = co_await std::move(pending);
      if (!resolved) co_return platform::err(std::move(resolved).error());
      if (*resolved) co_return BleResult<void>{};
      co_await rt::sleep_for(kResolvePoll);
    }
  }

  // Works in two passes over one snapshot: first this device's services, then the characteristics
  // that point to one of them. The result also replaces what write() and mtu() use.
  Task<BleResult<std::vector<Characteristic>>> characteristics() override {
    auto objects = co_await bus_->objects();
    if (!objects) co_return platform::err(std::move(objects).error());
    // The closing slash keeps out a sibling whose path merely begins the same way: "/x/dev_1/"
    // does not match "/x/dev_10/service".
    const std::string prefix = path_ + "/";
    std::map<std::string, std::string> services;  // path → UUID
    for (const auto& [path, ifaces] : *objects) {
      auto it = ifaces.find(kGattService);
      if (it == ifaces.end() || !std::string(path).starts_with(prefix)) continue;
      // A service without a UUID is left out, and its characteristics drop out with it in the
      // second pass.
      if (auto uuid = prop<std::string>(it->second, "UUID")) services[path] = lower(*uuid);
    }
    std::vector<Characteristic> out;
    std::map<std::pair<std::string, std::string>, std::string> paths;
    std::uint16_t mtu = 0;
    for (const auto& [path, ifaces] : *objects) {
      auto it = ifaces.find(kGattCharacteristic);
      if (it == ifaces.end()) continue;
      auto service = prop<sdbus::ObjectPath>(it->second, "Service");
      auto uuid = prop<std::string>(it->second, "UUID");
      if (!service || !uuid) continue;
      auto s = services.find(*service);
      // The map holds only services below this device, so this also drops the characteristics of
      // other devices.
      if (s == services.end()) continue;
      Characteristic c{lower(*uuid), s->second};
      // Missing flags give an empty list, which leaves both write modes false.
      for (const auto& flag : prop<std::vector<std::string>>(it->second, "Flags").value_or(std::vector<std::string>{})) {
        if (flag == "write") c.write = true;
        if (flag == "write-without-response") c.write_without_response = true;
      }
      // Keeps the largest MTU reported: 23 and 185 give 185. It stays 0 when no characteristic
      // reports one.
      if (auto m = prop<std::uint16_t>(it->second, "MTU"); m && *m > mtu) mtu = *m;
      // Must come before `c` is moved away. If two characteristics share both UUIDs, both stay in
      // the list but a write goes to the one with the later object path.
      paths[{c.uuid, c.service_uuid}] = path;
      out.push_back(std::move(c));
    }
    // Full lowercase UUID texts order as their 128-bit values do.
    std::stable_sort(out.begin(), out.end(), [](const Characteristic& a, const Characteristic& b) {
      return std::tie(a.uuid, a.service_uuid) < std::tie(b.uuid, b.service_uuid);
    });
    {
      // Taken only after the last wait, so the lock is not held across a suspension, and readers
      // see paths and MTU from the same listing. A failed listing returns earlier and leaves the
      // previous values in place.
      std::lock_guard lock(m_);
      paths_ = std::move(paths);
      mtu_ = mtu;
    }
    co_return out;
  }

  // Uses the MTU of the last listing and lists the characteristics first if there has been none. A
  // stored 0 means a listing found no MTU, and 23 is returned for it.
  Task<BleResult<std::uint16_t>> mtu() override {
    {
      // The block releases the lock before characteristics() runs, which takes the same mutex
      // itself.
      std::lock_guard lock(m_);
      if (mtu_) co_return *mtu_ == 0 ? std::uint16_t{23} : *mtu_;
    }
    auto listed = co_await characteristics();
    if (!listed) co_return platform::err(std::move(listed).error());
    std::lock_guard lock(m_);
    co_return (!mtu_ || *mtu_ == 0) ? std::uint16_t{23} : *mtu_;
  }

  // Finds the object path by the UUID pair alone; the write flags in `c` are not checked against
  // the mode. Without an earlier characteristics() call on this same object, the lookup finds
  // nothing and no bus call is made.
  Task<BleResult<void>> write(Characteristic c, std::vector<std::uint8_t> bytes, WriteMode mode) override {
    std::string path;
    {
      // The path is copied out so that the lock is gone before the bus call is awaited.
      std::lock_guard lock(m_);
      auto it = paths_.find({c.uuid, c.service_uuid});
      if (it != paths_.end()) path = it->second;
    }
    if (path.empty()) co_return platform::err(Error{ErrorKind::other, "no such characteristic: " + c.uuid});
    auto args = [bytes = std::move(bytes), mode](sdbus::MethodCall& m) {
      // BlueZ takes the kind of write as an option: "request" is acknowledged by the device,
      // "command" is not.
      std::map<std::string, sdbus::Variant> options{
          {"type", sdbus::Variant(std::string(mode == WriteMode::with_response ? "request" : "command"))}};
      m << bytes << options;
    };
    auto pending = bus_->call_void(path, kGattCharacteristic, "WriteValue", args);
    co_return co_await std::move(pending);
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string path_;
  std::string id_;
  Properties props_;
  std::mutex m_;
  // Characteristic UUID and service UUID to object path; both UUIDs are lowercase, as in the
  // listed characteristics.
  std::map<std::pair<std::string, std::string>, std::string> paths_;
  // Empty until the first successful listing; 0 when that listing reported no MTU.
  std::optional<std::uint16_t> mtu_;
};

class BluezAdapter : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<Bus> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

  Task<BleResult<AdapterState>> state() override {
    auto pending = bus_->get<bool>(path_, kAdapter, "Powered");
    auto powered = co_await std::move(pending);
    if (!powered) co_return platform::err(std::move(powered).error());
    co_return *powered ? AdapterState::powered_on : AdapterState::powered_off;
  }

  // A filter is set before discovery starts, and if BlueZ refuses it no discovery is started.
  Task<BleResult<void>> start_discovery(std::vector<std::string> service_filter) override {
    if (!service_filter.empty()) {
      auto args = [service_filter](sdbus::MethodCall& m) {
        std::map<std::string, sdbus::Variant> filter{{"UUIDs", sdbus::Variant(service_filter)}};
        m << filter;
      };
      auto pending = bus_->call_void(path_, kAdapter, "SetDiscoveryFilter", args);
      auto set = co_await std::move(pending);
      if (!set) co_return set;
    }
    auto pending = bus_->call_void(path_, kAdapter, "StartDiscovery");
    auto started = co_await std::move(pending);
    // A scan and a print job share the adapter; the second start finds it discovering.
    if (!started && started.error().text.starts_with("org.bluez.Error.InProgress")) co_return BleResult<void>{};
    co_return started;
  }

  Task<BleResult<void>> stop_discovery() override {
    auto pending = bus_->call_void(path_, kAdapter, "StopDiscovery");
    co_return co_await std::move(pending);
  }

  // Builds new objects on each call, so a peripheral from an earlier call keeps its listed
  // characteristics while the new one for the same device starts with none.
  Task<BleResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    auto objects = co_await bus_->objects();
    if (!objects) co_return platform::err(std::move(objects).error());
    std::vector<std::shared_ptr<Peripheral>> out;
    for (const auto& [path, ifaces] : *objects) {
      auto it = ifaces.find(kDevice);
      if (it == ifaces.end()) continue;
      auto adapter = prop<sdbus::ObjectPath>(it->second, "Adapter");
      // A device that names no adapter is kept; only one that names a different adapter is
      // skipped.
      if (adapter && *adapter != path_) continue;
      auto address = prop<std::string>(it->second, "Address");
      auto id = address ? id_from_address(*address) : std::nullopt;
      // The id is derived from the address, so a device with a missing or malformed address cannot
      // be offered.
      if (!id) continue;
      Properties props{prop<std::string>(it->second, "Name"), prop<std::int16_t>(it->second, "RSSI")};
      out.push_back(std::make_shared<BluezPeripheral>(bus_, path, std::move(*id), std::move(props)));
    }
    co_return out;
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string path_;
};

class BluezCentral : public Central {
 public:
  explicit BluezCentral(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

  Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
    auto objects = co_await bus_->objects();
    if (!objects) co_return platform::err(std::move(objects).error());
    std::vector<std::shared_ptr<Adapter>> out;
    // The map is sorted by object path, and so are the adapters.
    for (const auto& [path, ifaces] : *objects)
      if (ifaces.contains(kAdapter)) out.push_back(std::make_shared<BluezAdapter>(bus_, path));
    co_return out;
  }

 private:
  std::shared_ptr<Bus> bus_;
};

}  // namespace

// Success means only that the bus was reached. Whether BlueZ is on it shows at the first call,
// where ServiceUnknown also becomes not_supported.
BleResult<std::shared_ptr<Central>> bluez_central(BluezOptions options) {
  try {
    auto conn = options.bus_address.empty() ? sdbus::createSystemBusConnection()
                                            : sdbus::createSessionBusConnectionWithAddress(options.bus_address);
    auto bus = std::make_shared<Bus>(std::move(conn));
    return std::shared_ptr<Central>(std::make_shared<BluezCentral>(std::move(bus)));
  } catch (const sdbus::Error& e) {
    // Only the kind is replaced below; the text still tells why the connection failed.
    auto error = from_dbus(e);
    // Without a bus there is no Bluetooth on this machine.
    error.kind = ErrorKind::not_supported;
    return platform::err(std::move(error));
  }
}

}  // namespace platform::ble
