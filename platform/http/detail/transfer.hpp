#pragma once
// One request in flight: its easy handle and what arrives for it.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/http/client.hpp"
#include "platform/http/detail/completion.hpp"

namespace platform::http::detail {

struct Transfer {
  Transfer() = default;
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Checks the request and builds the easy handle; nothing is sent yet.
  Result<void, Error> prepare(const Options& options);
  // The failure of a finished transfer, or its head.
  Outcome outcome(CURLcode code);
  // Hands the head to the sink once; false when the transfer must stop.
  bool deliver_head();

  std::uint64_t id = 0;
  Request request;
  BodySink* sink = nullptr;
  std::unique_ptr<Completion> completion;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  void* socket_owner = nullptr;  // the Multi, for curl's open/close socket callbacks
  bool follow_redirects = true;

  // The header block being received (one per response, redirects and 1xx included).
  int block_status = 0;
  Headers block_headers;
  bool block_complete = false;
  bool final_seen = false;

  Head head;
  bool head_sent = false;
  std::uint64_t received = 0;
  std::optional<Error> abort;
  // When data last arrived (or the transfer started), for the read time-out.
  std::chrono::steady_clock::time_point last_activity;
};

Error curl_error(CURLcode code, CURL* easy, const char* errbuf);

}  // namespace platform::http::detail
