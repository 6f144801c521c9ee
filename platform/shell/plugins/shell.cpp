#include <memory>
#include <regex>

#include "platform/shell/app.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/plugins/system_opener.hpp"

namespace platform::shell::plugins {

Plugin shell(OpenerSettings settings) {
  // Compiled at start from the settings; without a pattern nothing opens.
  auto pattern = std::make_shared<std::optional<std::regex>>();
  Plugin p{"shell", nlohmann::ordered_json::object(), {}, {}, {}};
  p.start = [pattern](const App& app) -> Result<void, Error> {
    const auto& all = app.context().plugins;
    auto entry = all.find("shell");
    if (entry == all.end() || !entry->is_object() || !entry->contains("open")) return {};
    const auto& open = (*entry)["open"];
    if (!open.is_string()) return err(Error{"the open pattern is not a text"});
    try {
      pattern->emplace(open.get<std::string>(), std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return err(Error{"the open pattern does not compile: " + std::string(e.what())});
    }
    return {};
  };
  p.operations["open"] = blocking_open([settings, pattern](const OpenCall& c) -> CommandResult {
    auto target = open_target(c, "path");
    if (!target) return fail(target.error());
    if (!*pattern || !std::regex_search(*target, **pattern))
      return fail("the shell's open pattern does not admit " + *target);
    // The pattern may admit a file as well as a URL; the default application needs to know which.
    const auto kind = target->starts_with('/') ? platform::opener::Kind::path : platform::opener::Kind::url;
    return open_with_system(settings, *target, kind);
  });
  return p;
}

}  // namespace platform::shell::plugins
