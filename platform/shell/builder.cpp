/*
 * Collects registrations straight into the shared core behind the application handle, then build
 * turns them into a running application in a fixed order. The first step that fails ends the build
 * with its error. The thread that calls build becomes the UI thread, so run must be called on it
 * too.
 */
#include "platform/shell/builder.hpp"

#include "platform/shell/core.hpp"
#include "platform/shell/operations.hpp"

namespace platform::shell {

Builder::Builder(std::shared_ptr<Backend> backend) : app_(std::make_shared<detail::Core>(std::move(backend))) {}

Builder& Builder::plugin(Plugin plugin) {
  app_.core_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  // Wraps a handler that returns its answer as one that responds later, so the core stores a
  // single handler type.
  return register_uri_scheme(std::move(scheme), [handler = std::move(handler)](const App& app, SchemeRequest request,
                                                                               SchemeResponder respond) {
    respond.respond(handler(app, request));
  });
}

Builder& Builder::register_uri_scheme(std::string scheme, AsyncSchemeHandler handler) {
  // The name is copied here first because the next line moves the string into the map.
  app_.core_->scheme_names.push_back(scheme);
  app_.core_->schemes.insert_or_assign(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  app_.core_->window_handler = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  app_.core_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler_off_ui(InvokeHandler handler) {
  app_.core_->invoke_handler_off_ui = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  app_.core_->setup = std::move(hook);
  return *this;
}

Result<App, Error> Builder::build(Context context) {
  auto& core = *app_.core_;
  if (core.built) return err(Error{"the application is already built"});
  {
    // Recorded before any other step: on_ui runs work inline only on this thread, and from
    // elsewhere it would post and wait for a loop that has not started.
    std::lock_guard lock(core.ui_mu);
    core.ui_thread = std::this_thread::get_id();
  }
  core.context = std::move(context);
  // Set before the steps that can fail, so a build that failed cannot be tried again on this
  // builder.
  core.built = true;
  core.base_dirs = base_dirs(core.context.identifier, lookup_in(core.context.environment));
  core.operations = shell_operations();
  // A plugin "log" with an operation "write" gets the key "log:write"; on an equal key the later
  // plugin replaces the earlier entry, even one of the shell's own.
  for (const auto& p : core.plugins)
    for (const auto& [name, op] : p.operations) core.operations.insert_or_assign(p.name + ":" + name, op);

  // All guards pass before the backend builds anything or a plugin starts.
  for (const auto& p : core.plugins) {
    if (!p.guard) continue;
    auto passed = p.guard(app_);
    if (!passed) return err(Error{"plugin " + p.name + ": " + passed.error().message});
  }
  auto made = core.backend->build(app_, Assembly{core.context, core.plugins, core.scheme_names});
  if (!made) return err(made.error());
  for (const auto& p : core.plugins) {
    if (!p.start) continue;
    auto started = p.start(app_);
    if (!started) return err(Error{"plugin " + p.name + ": " + started.error().message});
  }
  if (core.setup) {
    auto done = core.setup(app_);
    if (!done) return err(done.error());
  }
  if (core.backend->has_windows()) for (const auto& w : core.context.windows) {
    auto window = app_.build_window(w);
    if (!window) return err(window.error());
  }
  return app_;
}

int run(const App& app) { return app.core_->backend->run(); }

}  // namespace platform::shell
