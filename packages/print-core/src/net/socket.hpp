#pragma once
// Socket helpers shared by the print connection and the discovery sweep.
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/core/result.hpp"

namespace kavdron_print_core::net {

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// A literal "a.b.c.d:port" or "[v6]:port" as it stands; otherwise the text before
// the last ':' goes to the system resolver and the rest must be a decimal port.
// None when the text cannot be read, the lookup fails or gives nothing.
std::optional<std::vector<Endpoint>> resolve(std::string_view socket_text);

// A connected, blocking socket, or why not (std::errc::timed_out after `timeout`).
platform::Result<int, std::error_code> connect(const Endpoint& to, std::chrono::milliseconds timeout);

void set_send_timeout(int fd, std::chrono::milliseconds timeout);

// The peer's IP address without the port, or "" when it cannot be read.
std::string peer_ip(int fd);

}  // namespace kavdron_print_core::net
