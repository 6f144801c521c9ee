/*
 * Builds the deep-link plugin. Its start hook reads the schemes from the built-in settings, picks
 * a link out of the start arguments and puts the resulting DeepLinks object into the application's
 * managed state, where get_current finds it again. Because that object is shared, a link that
 * other code hands to it later is also what the page gets. The desktop registration comes last,
 * and only when there are schemes.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/core/process.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/plugins/deep_links.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

namespace {

namespace stdfs = std::filesystem;

// A missing plugin entry, "desktop" object or "schemes" key gives an empty list, which leaves the
// plugin running with no link to match; values that are not strings are skipped.
std::vector<std::string> schemes_of(const App& app) {
  std::vector<std::string> out;
  const auto& all = app.context().plugins;
  auto entry = all.find("deep-link");
  if (entry == all.end()) return out;
  auto desktop = entry->find("desktop");
  if (desktop == entry->end() || !desktop->is_object() || !desktop->contains("schemes")) return out;
  for (const auto& s : (*desktop)["schemes"])
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// The freedesktop way: a desktop entry naming the scheme's MIME type, then the handler made
// the default when xdg-mime is there. Registration is a convenience: its failures are ignored.
void register_schemes(const App& app, const DeepLinkSettings& settings, const std::vector<std::string>& schemes) {
  const auto& env = app.context().environment;
  stdfs::path data_home;
  // A relative XDG_DATA_HOME is passed over in favour of HOME; with neither usable, nothing is
  // registered.
  if (auto x = env.find("XDG_DATA_HOME"); x != env.end() && !x->second.empty() && x->second.front() == '/')
    data_home = x->second;
  else if (auto h = env.find("HOME"); h != env.end() && !h->second.empty())
    data_home = stdfs::path(h->second) / ".local/share";
  else
    return;
  const std::string name = app.context().identifier + ".desktop";
  std::error_code ec;
  stdfs::create_directories(data_home / "applications", ec);
  std::string mime;
  // Each item ends in a semicolon, as desktop-entry lists do: "foo" and "bar" give
  // "x-scheme-handler/foo;x-scheme-handler/bar;".
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  std::ofstream out(data_home / "applications" / name, std::ios::trunc);
  out << "[Desktop Entry]\nType=Application\nName=" << app.context().product_name << "\nExec=\""
      << settings.program.string() << "\" %u\nTerminal=false\nNoDisplay=true\nMimeType=" << mime << "\n";
  // Closed before xdg-mime runs, so that the buffered entry is in the file by the time `name` is
  // made the default.
  out.close();
  const std::string xdg_mime = process::find_on_path("xdg-mime", settings.search_path);
  if (xdg_mime.empty()) return;
  for (const auto& s : schemes)
    (void)process::run(xdg_mime, {"default", name, "x-scheme-handler/" + s}, std::chrono::seconds(10));
}

}  // namespace

Plugin deep_link(DeepLinkSettings settings) {
  Plugin p{"deep-link", nlohmann::ordered_json::object(), {}, {}, {}};
  p.start = [settings = std::move(settings)](const App& app) -> Result<void, Error> {
    auto state = std::make_shared<DeepLinks>(schemes_of(app));
    state->take(settings.args);
    // `settings` and the state are ready by now, but nothing has been written yet, so a refused
    // second registration leaves no desktop entry behind.
    if (!app.manage(state)) return err(Error{"the deep-link plugin registered twice"});
    if (!state->schemes().empty()) register_schemes(app, settings, state->schemes());
    return {};
  };
  p.operations["get_current"] = [](Invoke& inv, const Admission&) {
    auto links = inv.app.state<DeepLinks>();
    auto current = links ? links->current() : std::nullopt;
    // The page gets an array of one link, such as ["demo:open"], or null when there is none.
    if (current) inv.reply.ok(nlohmann::json::array({*current}));
    else inv.reply.ok(nullptr);
  };
  return p;
}

}  // namespace platform::shell::plugins
