#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/core/process.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace platform::shell::plugins {

namespace {

namespace stdfs = std::filesystem;

struct DeepLink {
  DeepLinkSettings settings;
  std::optional<std::string> current;
};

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
void register_schemes(const App& app, const DeepLink& d, const std::vector<std::string>& schemes) {
  const auto& env = app.context().environment;
  stdfs::path data_home;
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
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  std::ofstream out(data_home / "applications" / name, std::ios::trunc);
  out << "[Desktop Entry]\nType=Application\nName=" << app.context().product_name << "\nExec=\""
      << d.settings.program.string() << "\" %u\nTerminal=false\nNoDisplay=true\nMimeType=" << mime << "\n";
  out.close();
  const std::string xdg_mime = process::find_on_path("xdg-mime", d.settings.search_path);
  if (xdg_mime.empty()) return;
  for (const auto& s : schemes)
    (void)process::run(xdg_mime, {"default", name, "x-scheme-handler/" + s}, std::chrono::seconds(10));
}

}  // namespace

Plugin deep_link(DeepLinkSettings settings) {
  auto d = std::make_shared<DeepLink>();
  d->settings = std::move(settings);
  Plugin p{"deep-link", nlohmann::ordered_json::object(), {}, {}, {}};
  p.start = [d](const App& app) -> Result<void, Error> {
    const auto schemes = schemes_of(app);
    for (const auto& arg : d->settings.args)
      for (const auto& s : schemes)
        if (arg.starts_with(s + ":")) d->current = arg;
    if (!schemes.empty()) register_schemes(app, *d, schemes);
    return {};
  };
  p.operations["get_current"] = [d](Invoke& inv, const Admission&) {
    if (d->current) inv.reply.ok(nlohmann::json::array({*d->current}));
    else inv.reply.ok(nullptr);
  };
  return p;
}

}  // namespace platform::shell::plugins
