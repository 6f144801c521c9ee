/*
 * Turns a page's open request into a call of the system opener, with each failure carried back as
 * a command error.
 */
#include "platform/shell/plugins/system_opener.hpp"

namespace platform::shell::plugins {

CommandResult open_with_system(const OpenerSettings& s, const std::string& target, platform::opener::Kind kind) {
  auto opened = platform::opener::open(s, target, kind);
  if (!opened) return fail(opened.error());
  return ok(nullptr);
}

Result<std::string, std::string> open_target(const OpenCall& c, std::string_view key) {
  auto with = c.invoke.args.optional<std::string>("with");
  if (!with) return err(with.error());
  auto t = c.invoke.args.get<std::string>(key);
  if (!t) return err(t.error());
  // Both keys are read first, so a malformed argument is reported before this refusal; an absent
  // or null `with` passes.
  if (*with) return err("opening with a named program is not allowed: " + **with);
  return std::move(*t);
}

}  // namespace platform::shell::plugins
