/*
 * Checks one request, sets up a curl easy handle for it, takes in the answer through curl's
 * callbacks and turns the end of the transfer into a head or an error. After prepare, curl calls
 * on_header and on_write, which gather header lines in block_headers and pass body chunks to the
 * sink. deliver_head stands between the two, so the sink judges the head before it sees a chunk. A
 * callback that stops the transfer leaves its reason in abort, which outcome prefers to curl's own
 * code. curl holds pointers into the Transfer, which must therefore stay at one address while the
 * handle lives.
 */
#include "platform/http/detail/transfer.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/core/fatal.hpp"
#include "platform/log/log.hpp"

namespace platform::http::detail {

namespace {

constexpr std::string_view kTarget = "platform::http";

// The result is a view into the input, so it must be copied before curl's buffer goes away. Line
// ends are cut at the back only: " a b\r\n" gives "a b".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

Error too_large(std::uint64_t limit) {
  return Error{Error::Kind::TooLarge, fmt::format("response body is larger than {} bytes", limit), 0};
}

size_t write_body(char* data, size_t size, size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const size_t len = size * count;
  t.last_activity = std::chrono::steady_clock::now();
  if (!t.deliver_head()) return CURL_WRITEFUNC_ERROR;
  // received never passes the limit, because a chunk is counted only after this check, so the
  // subtraction cannot wrap. With a limit of 10 and 8 received, a chunk of 3 is more than the 2
  // left and is refused whole.
  if (t.request.max_body_bytes && len > *t.request.max_body_bytes - t.received) {
    t.abort = too_large(*t.request.max_body_bytes);
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += len;
  if (auto r = t.sink->write(std::string_view(data, len)); !r) {
    t.abort = Error{Error::Kind::Refused, std::move(r).error(), 0};
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

size_t read_header(char* data, size_t size, size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const size_t len = size * count;
  std::string_view line(data, len);
  t.last_activity = std::chrono::steady_clock::now();
  if (t.head_sent) return len;  // trailers
  // A status line starts a new block, so headers of an earlier redirect or 1xx answer do not mix
  // with those of the next one.
  if (line.starts_with("HTTP/")) {
    t.block_headers.clear();
    t.block_complete = false;
    t.block_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto code = line.substr(sp + 1, 3);
      int status = 0;
      // A character that is not a digit drives the sum below zero, and later digits cannot bring
      // it back, so the status ends as 0. "200" runs through 2, 20, 200; "2x0" runs through 2,
      // -1000, -10000.
      for (char c : code) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
      t.block_status = status > 0 ? status : 0;
    }
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    t.block_complete = true;
    // A redirect that curl will follow is not the final answer, so its head is held back. A 304
    // without Location is final, and so is a 302 when redirects are off.
    const bool redirect = t.follow_redirects && t.block_status >= 300 && t.block_status <= 399 &&
                          t.block_headers.find("Location").has_value();
    if (t.block_status >= 200 && !redirect) {
      t.final_seen = true;
      // The sink judges the head before any byte of the body is read.
      if (!t.deliver_head()) return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.block_headers.empty()) {
    // An obsolete folded continuation line belongs to the previous header.
    auto& last = t.block_headers.list().back();
    // One space replaces the line break and the indentation: "a" followed by the line "\t b\r\n"
    // becomes "a b".
    last.value += " ";
    last.value += trim(line);
    return len;
  }
  // The first colon splits the line, so a value may hold more of them: "X: a:b" gives "X" and
  // "a:b". A line without a colon is skipped and does not fail the transfer.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t.block_headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return len;
}

// No exception may cross curl's C frames: memory running out while storing the answer
// fails this one transfer.
Error out_of_memory() { return Error{Error::Kind::Transport, "out of memory while reading the response", 0}; }

size_t on_write(char* data, size_t size, size_t count, void* userp) {
  try {
    return write_body(data, size, count, userp);
  } catch (const std::bad_alloc&) {
    // With abort set, outcome reports this error instead of curl's general write error.
    static_cast<Transfer*>(userp)->abort = out_of_memory();
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* userp) {
  try {
    return read_header(data, size, count, userp);
  } catch (const std::bad_alloc&) {
    static_cast<Transfer*>(userp)->abort = out_of_memory();
    // curl compares the returned count with the length it passed in, so 0 for a non-empty line
    // ends the transfer.
    return 0;
  }
}

// The URL for log lines: no query or fragment, which may carry keys.
std::string loggable(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

}  // namespace

// The handle goes first because curl does not copy the header list and the handle still points to
// it. Both are null when prepare refused the request early.
Transfer::~Transfer() {
  if (easy) curl_easy_cleanup(easy);
  if (header_list) curl_slist_free_all(header_list);
}

// The checks come before the handle is created, so a refused request leaves easy null. Call it
// once per Transfer, since easy and header_list are filled without releasing earlier ones.
// Afterwards request.body must stay unchanged until the transfer ends.
Result<void, Error> Transfer::prepare(const Options& options) {
  auto invalid = [](std::string text) { return err(Error{Error::Kind::InvalidRequest, std::move(text), 0}); };

  // curl reads the URL as a C string: everything after a NUL would be dropped unseen.
  if (request.url.find('\0') != std::string::npos) return invalid("invalid URL: it holds a NUL character");
  CURLU* u = curl_url();
  if (!u) {
    platform::fatal("curl_url failed (out of memory)");
  }
  // With no flags curl does not guess a missing scheme, so a URL without one is refused here. The
  // parsed form serves this check alone; the easy handle gets the original string.
  CURLUcode uc = curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0);
  if (uc != CURLUE_OK) {
    std::string why = curl_url_strerror(uc);
    curl_url_cleanup(u);
    return invalid("invalid URL: " + why);
  }
  char* scheme = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(u);
  if (s != "http" && s != "https") return invalid("URL scheme is not http or https");

  for (const auto& h : request.headers.list()) {
    if (!valid_header_name(h.name)) return invalid("invalid header name");
    // The name is safe to show; the value may be a secret.
    if (!valid_header_value(h.value)) return invalid("invalid value for header " + h.name);
  }
  // The content type is kept apart from the header list but becomes a header line too, so it needs
  // the same check. An empty one passes.
  if (!valid_header_value(request.content_type)) return invalid("invalid value for header Content-Type");

  for (const auto& h : request.headers.list()) {
    // In curl's list syntax "Name;" sends a header with an empty value, while "Name:" would remove
    // the header.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  if (request.method == Method::Post) {
    // A bare "Content-Type:" stops curl from adding its default form type to a POST.
    std::string ct = request.content_type.empty() ? "Content-Type:" : "Content-Type: " + request.content_type;
    header_list = curl_slist_append(header_list, ct.c_str());
  }
  // No 100-continue round trip for large bodies; not every server answers it.
  header_list = curl_slist_append(header_list, "Expect:");

  easy = curl_easy_init();
  if (!easy) {
    platform::fatal("curl_easy_init failed");
  }
  // read_header needs this as well, to tell a redirect that will be followed from a final 3xx
  // answer.
  follow_redirects = options.max_redirects > 0;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // This limits redirect targets only; the first URL may still be plain http when
  // redirect_https_only is set.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options.redirect_https_only ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  // A proxy's answer to CONNECT is not the response; without this it would be taken for the head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  if (options.connect_timeout)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  // This limit spans the whole transfer, connecting and redirects included.
  if (options.total_timeout)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  if (options.stall_timeout && options.stall_timeout->count() > 0) {
    // Fewer than 1 byte a second over the whole period: nothing arrived at all.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl takes this period in whole seconds, unlike the two time-outs above.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout->count()));
  }
  // curl checks the announced length against this and fails with CURLE_FILESIZE_EXCEEDED, which
  // outcome turns into TooLarge. It reads 0 as no limit, so a limit of zero bytes rests on
  // deliver_head and write_body.
  if (request.max_body_bytes)
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
  if (request.method == Method::Post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl keeps this pointer and does not copy the body. The explicit size lets the body hold NUL
    // bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  if (log::enabled(log::Level::Debug, kTarget)) {
    std::string line = fmt::format("{} {}", request.method == Method::Post ? "POST" : "GET", loggable(request.url));
    for (const auto& h : request.headers.list())
      line += fmt::format("; {}: {}", h.name, h.sensitive ? "<sensitive>" : h.value);
    log::write(log::Level::Debug, kTarget, line);
  }
  return {};
}

// Reached from the end of the final header block, from each body chunk and from outcome. The first
// call does the work; later ones just report whether the transfer has been stopped.
bool Transfer::deliver_head() {
  if (head_sent) return !abort;
  head_sent = true;
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  head.status = static_cast<int>(code);
  head.headers = block_headers;
  // curl reports -1 for an unknown length, and content_length then stays empty.
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  head.url = url ? url : request.url;
  // An announced length over the limit ends the transfer before the sink is asked.
  if (request.max_body_bytes && head.content_length && *head.content_length > *request.max_body_bytes) {
    abort = too_large(*request.max_body_bytes);
    return false;
  }
  if (auto r = sink->head(head); !r) {
    abort = Error{Error::Kind::Refused, std::move(r).error(), 0};
    return false;
  }
  return true;
}

Outcome Transfer::outcome(CURLcode code) {
  // Covers an answer that ended well without its head having been delivered. The sink can still
  // refuse it here, so abort is tested afterwards.
  if (code == CURLE_OK && !abort) deliver_head();
  auto with_status = [&](Error e) {
    if (head_sent) e.status = head.status;
    else if (final_seen) e.status = block_status;
    return err(std::move(e));
  };
  // Must come before the look at curl's code, which says only that a callback stopped the
  // transfer.
  if (abort) return with_status(*abort);
  if (code != CURLE_OK) {
    if (code == CURLE_FILESIZE_EXCEEDED && request.max_body_bytes)
      return with_status(too_large(*request.max_body_bytes));
    // curl refuses a header block past its buffer limit with its out-of-memory code.
    if (code == CURLE_OUT_OF_MEMORY && !head_sent && received == 0)
      return with_status(Error{Error::Kind::Transport, "response header too large: the head passed curl's limit", 0});
    return with_status(curl_error(code, easy, errbuf));
  }
  // An HTTP error status is no failure at this level: a 404 comes back as a head.
  return head;
}

// Needs the easy handle still alive, because some codes are told apart by asking it for more.
// curl's own message is preferred, with the general text for the code when the buffer is empty.
Error curl_error(CURLcode code, CURL* easy, const char* errbuf) {
  using K = Error::Kind;
  std::string detail = errbuf && errbuf[0] ? errbuf : curl_easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  auto make = [&](K kind, std::string_view summary) {
    return Error{kind, fmt::format("{}: {}", summary, detail), 0};
  };
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return make(K::InvalidRequest, "invalid URL");
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // The first URL's scheme is checked before sending: after a redirect answer this is
      // the redirect's scheme; otherwise the answer itself was not HTTP (HTTP/0.9, a bad
      // version or status line).
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 300 && status <= 399) return make(K::Redirect, "redirect to a URL that is not http or https refused");
      return make(K::Transport, "the answer is not HTTP");
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return make(K::Redirect, "too many redirects");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make(K::Resolve, "could not resolve host");
    case CURLE_COULDNT_CONNECT: {
      long os = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os);
      // The system's error number separates a refused port from other failures to connect.
      return make(K::Connect, os == ECONNREFUSED ? "connection refused" : "could not connect");
    }
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      // A zero time means the transfer never got as far as sending the request. A total time-out
      // that runs out while connecting is therefore also reported as a connect time-out.
      return make(K::Timeout, pretransfer == 0 ? "connect timed out" : "request timed out");
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return make(K::Tls, "TLS error");
    case CURLE_GOT_NOTHING:
      return make(K::Transport, "connection closed before any response");
    case CURLE_PARTIAL_FILE:
      return make(K::Transport, "connection closed before the end of the body");
    case CURLE_SEND_ERROR:
      return make(K::Transport, "error sending request");
    case CURLE_RECV_ERROR:
      return make(K::Transport, "error receiving response");
    case CURLE_WEIRD_SERVER_REPLY:
      return make(K::Transport, "the answer is not HTTP");
    case CURLE_BAD_CONTENT_ENCODING:
      return make(K::Transport, "invalid response");
    // Codes without a case of their own still carry curl's detail text.
    default:
      return make(K::Transport, "request failed");
  }
}

}  // namespace platform::http::detail
