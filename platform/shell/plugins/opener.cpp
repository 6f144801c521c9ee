/*
 * Serves open_url and open_path: each reads its target from the call, checks it against the scopes
 * of the call's admission and only then hands it to the system opener.
 */
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/plugins/system_opener.hpp"

namespace platform::shell::plugins {

Plugin opener(OpenerSettings settings) {
  Plugin p{"opener", nlohmann::ordered_json::object(), {}, {}, {}};
  p.operations["open_url"] = blocking_open([settings](const OpenCall& c) -> CommandResult {
    auto url = open_target(c, "url");
    if (!url) return fail(url.error());
    if (!url_admitted(c.admission, *url)) return fail(forbidden_url(*url));
    return open_with_system(settings, *url, platform::opener::Kind::url);
  });
  p.operations["open_path"] = blocking_open([settings](const OpenCall& c) -> CommandResult {
    auto text = open_target(c, "path");
    if (!text) return fail(text.error());
    auto path = scoped_path(*text);
    // A path that scoped_path refuses gets the same answer as one outside the scopes. What is
    // opened is the checked path, not the page's text.
    if (!path || !path_admitted(c.admission, *path, c.invoke.app.base_dirs())) return fail(forbidden_path(*text));
    return open_with_system(settings, path->string(), platform::opener::Kind::path);
  });
  return p;
}

}  // namespace platform::shell::plugins
