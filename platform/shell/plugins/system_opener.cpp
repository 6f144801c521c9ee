#include "platform/shell/plugins/system_opener.hpp"

#include "platform/core/process.hpp"

namespace platform::shell::plugins {

CommandResult open_with_system(const OpenerSettings& s, const std::string& target) {
  if (s.program.empty()) return fail("no opener is configured");
  const std::string program = process::find_on_path(s.program[0], s.search_path);
  if (program.empty()) return fail(s.program[0] + " was not found");
  std::vector<std::string> args(s.program.begin() + 1, s.program.end());
  args.push_back(target);
  auto exit = process::run(program, args, s.limit);
  if (!exit) return fail(s.program[0] + " could not be started: " + exit.error());
  if (exit->timed_out) return fail(s.program[0] + " did not finish in time");
  if (!exit->success()) return fail(s.program[0] + " exited with status " + std::to_string(exit->code));
  return ok(nullptr);
}

Result<std::string, std::string> open_target(const OpenCall& c, std::string_view key) {
  auto with = c.invoke.args.optional<std::string>("with");
  if (!with) return err(with.error());
  auto t = c.invoke.args.get<std::string>(key);
  if (!t) return err(t.error());
  if (*with) return err("opening with a named program is not allowed: " + **with);
  return std::move(*t);
}

}  // namespace platform::shell::plugins
