/*
 * Builds the table of operations a page can call, keyed by names such as window:title. Bodies turn
 * an Invoke into a CommandResult, and now() wraps them so that the result is sent before the
 * operation returns. Window queries share one path: find the window, take its state, and pick one
 * part of it as JSON. Bad arguments and unknown windows reach the page as error strings.
 */
#include "platform/shell/operations.hpp"

#include <atomic>
#include <filesystem>

#include "platform/json/value.hpp"
#include "platform/shell/invoke.hpp"

namespace platform::shell {

namespace {

// An argument as JSON text, keeping the page's key order; absent is null.
Result<JsonText, std::string> json_arg(const Invoke& inv, std::string_view key) {
  // Two layers: the Result fails on an unreadable argument, the optional inside is empty for an
  // absent one. The ordered conversion matters because plain nlohmann::json sorts its keys.
  auto v = inv.args.optional<json::Value>(key);
  if (!v) return err(v.error());
  if (!*v) return JsonText(nullptr);
  return JsonText(json::to_nlohmann_ordered(**v));
}

template <class F>
Operation now(F body) {
  return [body](Invoke& inv, const Admission&) { inv.reply.send(body(inv)); };
}

// All arguments are read before the event is handed over, so a bad one emits nothing. Without
// to_one a "target" the page sent is not looked at, and a missing payload goes out as null.
CommandResult emit(Invoke& inv, bool to_one) {
  std::optional<std::string> target;
  if (to_one) {
    auto t = inv.args.get<std::string>("target");
    if (!t) return fail(t.error());
    target = std::move(*t);
  }
  auto event = inv.args.get<std::string>("event");
  if (!event) return fail(event.error());
  auto payload = json_arg(inv, "payload");
  if (!payload) return fail(payload.error());
  inv.app.handle_page_event(inv.window, std::move(target), std::move(*event), std::move(*payload));
  return ok(nullptr);
}

// The page keeps its own handlers; the shell only hands out the numbers it unlistens by.
CommandResult listen(Invoke& inv) {
  // One counter for the whole process, atomic because requests can be handled on more than one
  // thread. Numbers start at 1, and a call without an event name uses none up.
  static std::atomic<std::uint64_t> next{1};
  auto event = inv.args.get<std::string>("event");
  if (!event) return fail(event.error());
  return ok(nlohmann::json(next++));
}

// The folders the page may resolve: the scopes' variables without their "$".
const std::map<std::string, std::string, std::less<>>& directories() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"AppCache", "$APPCACHE"}, {"AppConfig", "$APPCONFIG"}, {"AppData", "$APPDATA"},
      {"AppLocalData", "$APPLOCALDATA"}, {"AppLog", "$APPLOG"}, {"Document", "$DOCUMENT"},
      {"Download", "$DOWNLOAD"}, {"Temp", "$TEMP"}};
  return m;
}

CommandResult resolve_directory(Invoke& inv) {
  auto dir = inv.args.get<std::string>("directory");
  if (!dir) return fail(dir.error());
  // Two lookups with separate errors: "AppData" becomes "$APPDATA", which must then be among the
  // app's base directories. A page cannot reach a base directory whose variable is not in the
  // table.
  auto var = directories().find(*dir);
  if (var == directories().end()) return fail("unknown directory: " + *dir);
  auto found = inv.app.base_dirs().find(var->second);
  if (found == inv.app.base_dirs().end()) return fail("unknown path");
  return ok(nlohmann::json(found->second.string()));
}

CommandResult join(Invoke& inv) {
  auto parts = inv.args.get<std::vector<std::string>>("paths");
  if (!parts) return fail(parts.error());
  std::filesystem::path out;
  // An absolute part replaces everything before it, so on Linux "a" and "/b" give "/b".
  // Normalising is purely textual: "a", "..", "b" gives "b" without looking at the disk or
  // following links.
  for (const auto& p : *parts) out /= p;
  return ok(nlohmann::json(out.lexically_normal().string()));
}

// Every inner list is a pair that starts with a string, which is what makes nlohmann build objects
// here and not arrays. A monitor without a name gets null.
nlohmann::ordered_json monitor_json(const Monitor& m) {
  return {{"name", m.name ? nlohmann::ordered_json(*m.name) : nlohmann::ordered_json()},
          {"size", {{"width", m.size.width}, {"height", m.size.height}}},
          {"position", {{"x", m.position.x}, {"y", m.position.y}}},
          {"scaleFactor", m.scale_factor}};
}

nlohmann::ordered_json maybe(const std::optional<Monitor>& m) {
  return m ? monitor_json(*m) : nlohmann::ordered_json();
}

// The monitor of the calling window.
Result<std::optional<Monitor>, std::string> own_monitor(const Invoke& inv) {
  // Only a missing window or a failed lookup is an error; a window that lies on no monitor comes
  // back as an empty optional.
  auto w = inv.app.window(inv.window);
  if (!w) return err("window not found: " + inv.window);
  auto m = w->current_monitor();
  if (!m) return err(m.error().message);
  return *m;
}

// The window a query names ("label"), the calling window when it names none.
Result<WindowState, std::string> queried_state(const Invoke& inv) {
  auto label = inv.args.optional<std::string>("label");
  if (!label) return err(label.error());
  // Only an absent label falls back to the calling window; a label that names no window is an
  // error.
  const std::string& which = *label ? **label : inv.window;
  auto w = inv.app.window(which);
  if (!w) return err("window not found: " + which);
  auto state = w->state();
  if (!state) return err(state.error().message);
  return std::move(*state);
}

// Wraps a reader that picks its value from a WindowState. The reader runs only once the state is
// in hand, so it needs no error path of its own.
template <class Read>
Operation window_query(Read read) {
  return now([read](Invoke& inv) -> CommandResult {
    auto state = queried_state(inv);
    if (!state) return fail(state.error());
    return ok(read(*state));
  });
}

nlohmann::ordered_json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::ordered_json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

void add_window_queries(std::map<std::string, Operation, std::less<>>& ops) {
  ops["window:title"] = window_query([](const WindowState& s) { return nlohmann::ordered_json(s.title); });
  ops["window:inner_size"] = window_query([](const WindowState& s) { return size_json(s.inner_size); });
  ops["window:outer_size"] = window_query([](const WindowState& s) { return size_json(s.outer_size); });
  ops["window:inner_position"] = window_query([](const WindowState& s) { return position_json(s.inner_position); });
  ops["window:outer_position"] = window_query([](const WindowState& s) { return position_json(s.outer_position); });
  // Member pointers let one reader serve all the flags: the first entry becomes
  // window:is_always_on_top and reads always_on_top. The lambda copies the pointer, since the
  // operations outlive this array.
  const std::pair<const char*, bool WindowState::*> flags[] = {
      {"is_always_on_top", &WindowState::always_on_top}, {"is_closable", &WindowState::closable},
      {"is_decorated", &WindowState::decorated},         {"is_enabled", &WindowState::enabled},
      {"is_focused", &WindowState::focused},             {"is_fullscreen", &WindowState::fullscreen},
      {"is_maximizable", &WindowState::maximizable},     {"is_maximized", &WindowState::maximized},
      {"is_minimizable", &WindowState::minimizable},     {"is_minimized", &WindowState::minimized},
      {"is_resizable", &WindowState::resizable},         {"is_visible", &WindowState::visible}};
  for (const auto& [name, flag] : flags)
    ops[std::string("window:") + name] =
        window_query([flag](const WindowState& s) { return nlohmann::ordered_json(s.*flag); });
}

CommandResult all_windows(Invoke& inv) {
  // Created as an array so that an app without windows answers [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& w : inv.app.windows()) out.push_back(w.label());
  return ok(out);
}

// The monitor that holds a physical point, or null.
CommandResult monitor_from_point(Invoke& inv) {
  auto x = inv.args.get<double>("x");
  if (!x) return fail(x.error());
  auto y = inv.args.get<double>("y");
  if (!y) return fail(y.error());
  auto all = inv.app.available_monitors();
  if (!all) return fail(all.error().message);
  for (const auto& m : *all) {
    // The cast keeps the sum signed: x -1920 with width 1000 ends at -920, where unsigned
    // arithmetic would wrap. The far edges are excluded, so with two 1920-wide monitors side by
    // side from 0, x 1920 is on the second.
    if (*x >= m.position.x && *x < m.position.x + static_cast<double>(m.size.width) && *y >= m.position.y &&
        *y < m.position.y + static_cast<double>(m.size.height))
      return ok(monitor_json(m));
  }
  return ok(nullptr);
}

CommandResult monitors(Invoke& inv) {
  auto all = inv.app.available_monitors();
  if (!all) return fail(all.error().message);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& m : *all) out.push_back(monitor_json(m));
  return ok(out);
}

}  // namespace

std::map<std::string, Operation, std::less<>> shell_operations() {
  std::map<std::string, Operation, std::less<>> ops;
  ops["event:listen"] = now(listen);
  // Succeeds without reading its arguments, since the shell has no listener record to remove.
  ops["event:unlisten"] = now([](Invoke&) { return ok(nullptr); });
  ops["event:emit"] = now([](Invoke& inv) { return emit(inv, false); });
  ops["event:emit_to"] = now([](Invoke& inv) { return emit(inv, true); });
  ops["app:version"] = now([](Invoke& inv) { return ok(nlohmann::json(inv.app.context().version)); });
  ops["app:name"] = now([](Invoke& inv) { return ok(nlohmann::json(inv.app.context().product_name)); });
  ops["app:identifier"] = now([](Invoke& inv) { return ok(nlohmann::json(inv.app.context().identifier)); });
  ops["window:available_monitors"] = now(monitors);
  ops["window:primary_monitor"] = now([](Invoke& inv) {
    auto m = inv.app.primary_monitor();
    // Having no primary monitor is answered as null, not as an error. The explicit CommandResult
    // gives both arms of the conditional one type.
    return m ? ok(maybe(*m)) : CommandResult(fail(m.error().message));
  });
  ops["window:current_monitor"] = now([](Invoke& inv) {
    auto m = own_monitor(inv);
    return m ? ok(maybe(*m)) : CommandResult(fail(m.error()));
  });
  ops["window:scale_factor"] = now([](Invoke& inv) {
    auto m = own_monitor(inv);
    if (!m) return CommandResult(fail(m.error()));
    // A window on no monitor reports 1.0, while an unknown window has already failed above.
    return ok(nlohmann::json(*m ? (*m)->scale_factor : 1.0));
  });
  add_window_queries(ops);
  ops["window:get_all_windows"] = now(all_windows);
  ops["window:monitor_from_point"] = now(monitor_from_point);
  ops["path:resolve_directory"] = now(resolve_directory);
  ops["path:join"] = now(join);
  // The shell holds no resource for a page beyond the call itself: releasing one always succeeds.
  ops["resources:close"] = now([](Invoke&) { return ok(nullptr); });
  return ops;
}

}  // namespace platform::shell
