/*
 * Opens a target either with the configured program, run to its end under a time limit, or with
 * the desktop's default application through GIO. Each way a launch can fail is turned into a
 * sentence for the user.
 */
#include "platform/core/opener.hpp"

#include <gio/gio.h>

#include "platform/core/process.hpp"

namespace platform::opener {

namespace {

// Needs a non-empty `program`, which open() checks first.
Result<void, std::string> with_program(const Settings& s, const std::string& target) {
  const std::string program = process::find_on_path(s.program[0], s.search_path);
  if (program.empty()) return err(s.program[0] + " was not found");
  std::vector<std::string> args(s.program.begin() + 1, s.program.end());
  args.push_back(target);
  auto exit = process::run(program, args, s.limit);
  if (!exit) return err(s.program[0] + " could not be started: " + exit.error());
  if (exit->timed_out) return err(s.program[0] + " did not finish in time");
  if (!exit->success()) return err(s.program[0] + " exited with status " + std::to_string(exit->code));
  return {};
}

// GIO hands back an owned string and an owned object; the text is copied before both are released.
std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text(uri);
  g_free(uri);
  g_object_unref(file);
  return text;
}

Result<void, std::string> with_default_application(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // The message is copied before the error that owns it is freed.
  std::string why = error ? error->message : "no application opens " + uri;
  if (error) g_error_free(error);
  return err(std::move(why));
}

}  // namespace

Result<void, std::string> open(const Settings& s, const std::string& target, Kind kind) {
  if (!s.program.empty()) return with_program(s, target);
  // GIO launches by URI, so a path is converted first and a URL passes as it is.
  return with_default_application(kind == Kind::path ? file_uri(target) : target);
}

}  // namespace platform::opener
