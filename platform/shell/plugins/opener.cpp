#include <memory>

#include "platform/core/process.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

namespace {

struct Call {
  Invoke invoke;
  Admission admission;
};

// The target handed to the system's opener; its exit status is the answer.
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

// A page may not pick the program: the scopes name none.
Result<std::string, std::string> target(const Call& c, std::string_view key) {
  auto with = c.invoke.args.optional<std::string>("with");
  if (!with) return err(with.error());
  auto t = c.invoke.args.get<std::string>(key);
  if (!t) return err(t.error());
  if (*with) return err("opening with a named program is not allowed: " + **with);
  return std::move(*t);
}

template <class F>
Operation blocking_op(F body) {
  return [body](Invoke& inv, const Admission& a) {
    auto call = std::make_shared<Call>(Call{std::move(inv), a});
    rt::spawn_blocking([call, body] { call->invoke.reply.send(body(*call)); });
  };
}

}  // namespace

Plugin opener(OpenerSettings settings) {
  Plugin p{"opener", nlohmann::ordered_json::object(), {}, {}, {}};
  p.operations["open_url"] = blocking_op([settings](const Call& c) -> CommandResult {
    auto url = target(c, "url");
    if (!url) return fail(url.error());
    if (!url_admitted(c.admission, *url)) return fail(forbidden_url(*url));
    return open_with_system(settings, *url);
  });
  p.operations["open_path"] = blocking_op([settings](const Call& c) -> CommandResult {
    auto text = target(c, "path");
    if (!text) return fail(text.error());
    auto path = scoped_path(*text);
    if (!path || !path_admitted(c.admission, *path, c.invoke.app.base_dirs())) return fail(forbidden_path(*text));
    return open_with_system(settings, path->string());
  });
  return p;
}

}  // namespace platform::shell::plugins
