/*
 * Looks for printers on the local network. scan gets this machine's address, lists the other hosts
 * that share its first three octets, and has a pool of threads try to connect to each one. A host
 * that accepts is reported, marked by whether it also answered a status query. local_address finds
 * a private address by asking the system which source it would use towards given targets.
 */
#include "kavdron_print_core/discover.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "json_array.hpp"

#include "kavdron_print_core/status.hpp"
#include "net/socket.hpp"

namespace kavdron_print_core::discover {

nlohmann::ordered_json to_json(const FoundPrinter& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["address"] = p.address;
  j["ip"] = p.ip;
  j["receiptPrinter"] = p.receipt_printer;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<FoundPrinter>& list) { return json_array(list); }

std::string dotted(const Ipv4& ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

// The mask covers 172.16 to 172.31: 20 & 0xF0 is 0x10 and matches, while 32 gives 0x20 and does
// not.
bool is_private(const Ipv4& ip) {
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 0x10) || (ip[0] == 192 && ip[1] == 168);
}

namespace {

sockaddr_in to_sockaddr(const Ipv4& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::memcpy(&a.sin_addr, ip.data(), 4);
  return a;
}

// Connecting a datagram socket sends nothing, but it makes the kernel choose a route and a source
// address, which getsockname then reads. If a step fails the result is empty, and the socket is
// closed either way.
std::optional<Ipv4> source_towards(const RouteProbe& probe) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  const sockaddr_in to = to_sockaddr(probe.ip, probe.port);
  std::optional<Ipv4> out;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    Ipv4 ip;
    std::memcpy(ip.data(), &local.sin_addr, 4);
    out = ip;
  }
  ::close(fd);
  return out;
}

std::uint32_t as_number(const Ipv4& ip) {
  return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) | ip[3];
}

// State shared by the probing threads. The hosts and options are references, so they must outlive
// every thread; found may be touched only under m while threads run.
struct Sweep {
  const std::vector<Ipv4>& hosts;
  const SweepOptions& options;
  std::atomic<std::uint32_t> next{0};
  std::mutex m;
  std::vector<std::pair<Ipv4, bool>> found;

  void probe_loop() {
    // fetch_add hands each index to exactly one thread, so no host is probed twice. Each thread
    // stops at its first index past the end.
    for (std::uint32_t i = next.fetch_add(1); i < hosts.size(); i = next.fetch_add(1)) probe(hosts[i]);
  }

  void probe(const Ipv4& ip) {
    const sockaddr_in a = to_sockaddr(ip, options.port);
    net::Endpoint e;
    std::memcpy(&e.addr, &a, sizeof a);
    e.len = sizeof a;
    auto fd = net::connect(e, options.connect_timeout);
    // Hosts that do not accept a connection are left out of the results.
    if (!fd) return;
    net::Stream stream(*fd);
    auto reply = status::query(stream, 1, options.status_timeout);
    // The query must succeed and also hold a value; otherwise the host is still recorded, with
    // false.
    const bool printer = reply && reply->has_value();
    ::shutdown(stream.fd(), SHUT_RDWR);
    stream.close();
    // Locked only after the network work, so a slow host does not hold up the other threads.
    std::lock_guard lock(m);
    found.emplace_back(ip, printer);
  }
};

}  // namespace

std::optional<Ipv4> local_address(std::span<const RouteProbe> probes) {
  // Probes are tried in order, and one that leads to a public address is passed over.
  for (const auto& p : probes) {
    auto ip = source_towards(p);
    if (ip && is_private(*ip)) return ip;
  }
  return std::nullopt;
}

std::vector<Ipv4> hosts(const Ipv4& local) {
  std::vector<Ipv4> out;
  // Leaves out 0 and 255, the network and broadcast addresses of a 24-bit prefix, and the local
  // host, which usually leaves 253.
  for (unsigned h = 1; h < 255; ++h)
    if (h != local[3]) out.push_back({local[0], local[1], local[2], static_cast<std::uint8_t>(h)});
  return out;
}

std::vector<FoundPrinter> sweep(const std::vector<Ipv4>& hosts, const SweepOptions& options) {
  Sweep s{hosts, options};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < options.threads; ++i) {
    try {
      std::function<void()> loop = [&s] { s.probe_loop(); };
      threads.push_back(options.start_thread ? options.start_thread(std::move(loop)) : std::thread(std::move(loop)));
    } catch (const std::system_error&) {
      break;  // the threads that did start share out every host
    }
  }
  // Without any thread, also when options.threads is 0, the calling thread does the whole sweep.
  if (threads.empty()) s.probe_loop();
  // After the joins no thread can add results, so found is read without the lock.
  for (auto& t : threads) t.join();
  auto found = std::move(s.found);
  // Hosts that answered the status query come first, each group in address order.
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second;
    return as_number(x.first) < as_number(y.first);
  });
  std::vector<FoundPrinter> out;
  for (const auto& [ip, printer] : found)
    out.push_back(FoundPrinter{fmt::format("{}:{}", dotted(ip), options.port), dotted(ip), printer});
  return out;
}

std::vector<FoundPrinter> scan(const AddressSource& source, const SweepOptions& options) {
  auto local = source();
  // The address is checked whatever the source, so a public network is never swept.
  if (!local || !is_private(*local)) return {};
  return sweep(hosts(*local), options);
}

}  // namespace kavdron_print_core::discover
