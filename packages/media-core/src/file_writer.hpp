#pragma once
// Writes a download's body to its temporary file on the blocking pool while the HTTP client
// keeps receiving. The client hands chunks over on its own strand, which must not block on
// the disk, so they are queued and written in order by one blocking job at a time.
//
// Memory: chunks wait here only while the disk is slower than the network.
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/runtime/task.hpp"

namespace kavdron_media_core {

class FileWriter : public std::enable_shared_from_this<FileWriter> {
 public:
  explicit FileWriter(std::filesystem::path path) : path_(std::move(path)) {}
  ~FileWriter();

  // Queues creating (or truncating) the file; writes queued after it go into it.
  void open();
  // Queues a chunk; answers the first write error seen so far, so the transfer can stop.
  platform::Result<void, std::string> write(std::string_view chunk);
  // Waits for every queued step, flushes and closes; answers the first error.
  platform::rt::Task<platform::Result<void, std::string>> finish();
  bool opened() const;

 private:
  struct Step {
    bool open = false;
    std::string data;
  };
  void schedule();           // queue mutex held
  void drain();              // blocking; takes io_mu_
  void perform(Step& step);  // io_mu_ held

  const std::filesystem::path path_;

  mutable std::mutex queue_mu_;
  std::deque<Step> queue_;            // guarded by queue_mu_
  bool draining_ = false;             // guarded by queue_mu_: a drain job is queued or running
  bool open_requested_ = false;       // guarded by queue_mu_
  std::optional<std::string> error_;  // guarded by queue_mu_

  std::mutex io_mu_;  // one writer of the file at a time
  int fd_ = -1;       // guarded by io_mu_
};

}  // namespace kavdron_media_core
