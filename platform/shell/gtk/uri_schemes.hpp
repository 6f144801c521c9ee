#pragma once
// WebKit's custom-scheme requests, answered by the embedded web application or by a handler
// registered with the shell.
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform::shell::gtk {

class GtkBackend;

// <app scheme>://localhost/<path>: the embedded files (when the backend has them).
void register_app_scheme(WebKitWebContext* context, GtkBackend& backend);
// <scheme>://...: App::handle_scheme, answered on the UI thread whenever the handler is done.
void register_shell_scheme(WebKitWebContext* context, GtkBackend& backend, const std::string& scheme);

}  // namespace platform::shell::gtk
