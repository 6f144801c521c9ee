#include "platform/shell/gtk/uri_schemes.hpp"

#include <webkit2/webkit2.h>

#include <strings.h>

#include <memory>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/gtk/gtk_backend.hpp"
#include "platform/shell/scheme.hpp"

namespace platform::shell::gtk {
namespace {

struct SchemeData {
  GtkBackend* backend;
  std::string scheme;
};

// Giving a large body's pages back to the system takes milliseconds (about 15 ms for 100 MB)
// and WebKit lets go of the body on the UI thread, so from a megabyte on it is freed on the
// blocking pool.
constexpr std::size_t kFreedElsewhere = 1 << 20;

void release(gpointer p) {
  std::unique_ptr<std::string> body(static_cast<std::string*>(p));
  if (body->size() < kFreedElsewhere) return;
  platform::rt::spawn_blocking([body = std::shared_ptr<std::string>(std::move(body))] {});
}

void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, std::string body,
            const std::string& fallback_mime) {
  gsize size = body.size();
  auto* kept = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(kept->data(), size, release, kept);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);

  std::string mime = fallback_mime;
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) mime = value;
    soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  if (!mime.empty()) webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A request kept for its answer, which comes from another thread. WebKit's objects belong to
// the UI thread: the answer and the release of our reference are posted there. A request whose
// web view has gone meanwhile takes the answer and discards it. Once the loop has ended the
// reference is left alone, as nothing may touch WebKit from here any more.
struct Pending {
  WebKitURISchemeRequest* request;
};

SchemeResponder::Send answer_later(GtkBackend& backend, WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<Pending>(Pending{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))});
  return [weak = backend.weak_from_this(), pending](SchemeResponse r) {
    auto b = weak.lock();
    if (!b) return;
    b->post([pending, r = std::move(r)]() mutable {
      finish(pending->request, r.status, r.headers, std::move(r.body), "");
      g_object_unref(std::exchange(pending->request, nullptr));
    });
  };
}

bool local_host(const GtkBackend& backend, const char* uri) {
  // <app scheme>://localhost/...
  std::string_view u(uri ? uri : "");
  const std::string origin = backend.app_origin();
  return u.starts_with(origin + "/") || u == origin;
}

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const AssetServer* assets = backend->assets();
  if (!assets || !local_host(*backend, webkit_uri_scheme_request_get_uri(request))) {
    finish(request, 404, {}, "not found", "text/plain");
    return;
  }
  AssetResponse r = assets->serve(webkit_uri_scheme_request_get_path(request));
  finish(request, r.status, r.headers, std::move(r.body), r.mime);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return body;
}

void serve_shell(WebKitURISchemeRequest* request, gpointer data) {
  auto* d = static_cast<SchemeData*>(data);
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  if (req.method != "GET" && req.method != "HEAD") req.body = read_body(request);
  App app = d->backend->app();
  if (!app) {
    finish(request, 503, {}, "", "text/plain");
    return;
  }
  app.handle_scheme(d->scheme, std::move(req), SchemeResponder(answer_later(*d->backend, request)));
}

void secure(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, GtkBackend& backend) {
  const std::string& scheme = backend.app_scheme();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app, &backend, nullptr);
  secure(context, scheme.c_str());
}

void register_shell_scheme(WebKitWebContext* context, GtkBackend& backend, const std::string& scheme) {
  auto* data = new SchemeData{&backend, scheme};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_shell, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  secure(context, scheme.c_str());
}

}  // namespace platform::shell::gtk
