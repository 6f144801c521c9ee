#pragma once
// libcurl's multi handle driven by Asio: its sockets are watched with
// descriptors and its timer with a steady_timer, everything on one strand.
#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "platform/http/client.hpp"
#include "platform/http/detail/completion.hpp"

namespace platform::http::detail {

struct Transfer;

class Multi : public std::enable_shared_from_this<Multi> {
 public:
  Multi(boost::asio::any_io_executor executor, Options options);
  ~Multi();

  boost::asio::any_io_executor executor() const { return strand_; }

  // All on the strand.
  void add(std::unique_ptr<Transfer> transfer);
  void cancel(std::uint64_t id);
  // The client handle is gone: close idle connections once nothing is in flight.
  void release();

  const Options& options() const { return options_; }

  struct Socket;

 private:
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* userp);
  static curl_socket_t on_open(void* userp, curlsocktype purpose, curl_sockaddr* address);
  static int on_close(void* userp, curl_socket_t fd);

  void watch(curl_socket_t fd, int what);
  void arm(const std::shared_ptr<Socket>& socket);
  void ready(const std::shared_ptr<Socket>& socket, int flag);
  void action(curl_socket_t fd, int flags);
  void collect_done();
  void finish(Transfer& transfer, CURLcode code);
  // Removes a transfer that has not finished and completes it with `error`.
  void abandon(Transfer& transfer, Error error);
  void maybe_close();
  void watch_reads(std::uint64_t id, std::chrono::steady_clock::time_point at);
  void read_timed_out(std::uint64_t id);
  void forget(curl_socket_t fd);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Options options_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  // One read-time-out timer per transfer that has a read time-out.
  std::map<std::uint64_t, std::unique_ptr<boost::asio::steady_timer>> read_timers_;
  bool released_ = false;
  bool closed_ = false;

  friend struct Transfer;
};

}  // namespace platform::http::detail
