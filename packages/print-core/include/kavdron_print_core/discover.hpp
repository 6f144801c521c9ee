#pragma once
// Finding receipt printers on the local network: this machine's private IPv4
// address, a sweep of its /24 for TCP port 9100 by a fixed set of threads, and a
// DLE EOT 1 probe of every host that accepts.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavdron_print_core::discover {

using namespace std::chrono_literals;
using Ipv4 = std::array<std::uint8_t, 4>;

struct FoundPrinter {
  std::string address;  // "a.b.c.d:9100"
  std::string ip;       // "a.b.c.d"
  bool receipt_printer = false;
  bool operator==(const FoundPrinter&) const = default;
};
// {"address","ip","receiptPrinter"}
nlohmann::ordered_json to_json(const FoundPrinter& p);
nlohmann::ordered_json to_json(const std::vector<FoundPrinter>& list);

std::string dotted(const Ipv4& ip);

// 10/8, 172.16/12 and 192.168/16.
bool is_private(const Ipv4& ip);

struct RouteProbe {
  Ipv4 ip;
  std::uint16_t port;
};
// A public address (the default route), then one address in each private range.
inline constexpr RouteProbe kRouteProbes[] = {
    {{1, 1, 1, 1}, 80}, {{192, 168, 0, 1}, 9}, {{192, 168, 1, 1}, 9}, {{10, 0, 0, 1}, 9}, {{172, 16, 0, 1}, 9}};

// The first private source address the system would use towards one of `probes`
// (a connected UDP socket, which sends nothing).
std::optional<Ipv4> local_address(std::span<const RouteProbe> probes = kRouteProbes);

// a.b.c.1 to a.b.c.254 without this machine's own address.
std::vector<Ipv4> hosts(const Ipv4& local);

struct SweepOptions {
  std::uint16_t port = 9100;
  unsigned threads = 48;
  std::chrono::milliseconds connect_timeout = 600ms;
  std::chrono::milliseconds status_timeout = 800ms;
  // Starts one probe thread; may throw std::system_error as std::thread does when the
  // system refuses a thread. Empty: std::thread.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// Every host that accepts on the port, receipt printers first, then by address.
std::vector<FoundPrinter> sweep(const std::vector<Ipv4>& hosts, const SweepOptions& options = {});

// Where the scan takes this machine's address from.
using AddressSource = std::function<std::optional<Ipv4>()>;

// local address → private? → sweep of its /24; empty when there is no private address.
std::vector<FoundPrinter> scan(const AddressSource& source = [] { return local_address(); },
                               const SweepOptions& options = {});

}  // namespace kavdron_print_core::discover
