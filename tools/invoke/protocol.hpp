#pragma once
// The driver's line protocol. In: one JSON object a line,
//   {"id":1,"cmd":"query_local","args":{...}}
//   {"id":2,"op":"plugin:fs|write_text_file","window":"receipt-7","url":"kavdron://localhost/","args":{...}}
// ("args" may be left out: no arguments; "op" is another name for "cmd"; "window" and "url"
// name the calling window and page, by default the till window and the application's page). Out: one line per reply and per event,
//   {"id":1,"ok":<value>}   {"id":1,"err":<value>}   {"event":"sync:status","payload":<value>}
// A line that is not such a request is answered {"id":<id or null>,"err":"invalid request: ..."}.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/value.hpp"

namespace kavdron_invoke {

struct Request {
  std::string id;  // compact JSON text, echoed unchanged
  std::string command;
  std::string args;  // JSON text as written; compact when it repeats a key
  // What parsing `args` gives, so the command need not parse it again.
  platform::json::Value parsed_args;
  // The calling window's label and page URL, when the request names them.
  std::optional<std::string> window;
  std::optional<std::string> url;
};

struct Rejected {
  std::string line;  // the error line to write
};

// Blank lines are neither: std::monostate.
std::variant<std::monostate, Request, Rejected> parse_request(std::string_view line);

// The lines read from fd (without their "\n"; a last line without one counts too), read
// in blocks of 64 KiB until end of input or a read error.
class LineSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}
  // The next line, valid until the next call; none at the end.
  std::optional<std::string_view> next();
  int fd() const { return fd_; }
  // Whether bytes already read wait for a later next().
  bool buffered() const { return from_ < pending_.size(); }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  int fd_;
  std::unique_ptr<char[]> block_;  // what one read takes, made at the first read
  std::string pending_;
  std::size_t from_ = 0;  // where the next line begins in pending_
  bool ended_ = false;
};


std::string reply_line(std::string_view id, bool ok, std::string_view value);
std::string event_line(std::string_view event, std::string_view payload);

}  // namespace kavdron_invoke
