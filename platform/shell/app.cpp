/*
 * Carries out the App's operations on a shared Core: managed state, events, windows, monitors,
 * folders, and the calls and requests that pages make. Page commands pass the access list before
 * an operation runs, and program commands are taken from local pages only. Events go to the pages
 * through the backend and to the application's own listeners as posted work. State, listeners,
 * windows and the monitor override each have their own mutex, and handlers are called with none of
 * these held here.
 */
#include "platform/shell/app.hpp"

#include <algorithm>
#include <future>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/core.hpp"
#include "platform/shell/invoke.hpp"

namespace platform::shell {

namespace {
Error not_built() { return Error{"the application is not built yet"}; }
}  // namespace

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mu);
  // emplace leaves an existing value alone, so a second value of the same type is dropped and the
  // result is false.
  return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(core_->state_mu);
  auto it = core_->states.find(type);
  // Handing out a shared pointer keeps the value alive for the caller after the lock is gone.
  return it == core_->states.end() ? nullptr : it->second;
}

void App::emit(std::string_view event, JsonText payload) const {
  std::string name(event);
  // Pages are served first, since the next line moves the name and payload away. No target means
  // the event is not narrowed to one label.
  core_->backend->deliver_event(std::nullopt, name, payload);
  core_->notify_listeners(Event{std::move(name), std::move(payload), std::nullopt});
}

void App::emit_to(std::string_view label, std::string_view event, JsonText payload) const {
  std::string name(event);
  // The label narrows delivery to pages only; the application's listeners are picked by event name
  // and hear this event too.
  core_->backend->deliver_event(std::string(label), name, payload);
  core_->notify_listeners(Event{std::move(name), std::move(payload), std::nullopt});
}

ListenerId App::listen(std::string event, EventHandler handler) const {
  std::lock_guard lock(core_->listen_mu);
  // The number is taken under the same lock as the insertion, so two threads cannot get the same
  // one.
  ListenerId id = core_->next_listener++;
  core_->listeners.push_back({id, {std::move(event), std::move(handler)}});
  return id;
}

void App::unlisten(ListenerId id) const {
  std::lock_guard lock(core_->listen_mu);
  // A notification already posted holds its own copy of the handler and may still call it after
  // this returns. An unknown id removes nothing.
  std::erase_if(core_->listeners, [&](const auto& l) { return l.first == id; });
}

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(core_->win_mu);
  auto it = core_->by_label.find(label);
  if (it == core_->by_label.end()) return std::nullopt;
  return core_->make_window(it->second, it->first);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(core_->win_mu);
  std::vector<Window> out;
  for (const auto& [id, label] : core_->labels) out.push_back(core_->make_window(id, label));
  return out;
}

Result<Window, Error> App::build_window(const WindowSettings& settings) const {
  auto core = core_;
  // The settings are captured by value, so the work does not depend on the caller's reference.
  return core->on_ui<Result<Window, Error>>([core, settings]() -> Result<Window, Error> {
    WindowId id;
    {
      std::lock_guard lock(core->win_mu);
      if (core->by_label.contains(settings.label))
        return err(Error{"a window labelled `" + settings.label + "` already exists"});
      // The id is spent even if the backend then fails, so ids may have gaps. The lock ends with
      // this block and is not held while the backend creates the window.
      id = core->next_window++;
    }
    auto made = core->backend->create_window(id, settings);
    if (!made) return err(made.error());
    std::lock_guard lock(core->win_mu);
    // Both maps are filled under one lock and only after creation succeeded, so a failed window
    // leaves no label behind and lookups by id and by label agree.
    core->by_label.emplace(settings.label, id);
    core->labels.emplace(id, settings.label);
    return core->make_window(id, settings.label);
  });
}

Result<std::vector<Monitor>, Error> App::available_monitors() const {
  auto core = core_;
  return core->on_ui<Result<std::vector<Monitor>, Error>>([core] { return core->monitors()->available(); });
}

Result<std::optional<Monitor>, Error> App::primary_monitor() const {
  auto core = core_;
  return core->on_ui<Result<std::optional<Monitor>, Error>>([core] { return core->monitors()->primary(); });
}

void App::set_monitor_source(std::shared_ptr<MonitorSource> source) const {
  std::lock_guard lock(core_->monitor_mu);
  core_->monitor_override = std::move(source);
}

static Result<std::filesystem::path, Error> folder(const detail::Core& core, Folder which) {
  // The folders are derived from the identifier, so without one there is no path to give.
  // resource_dir does not pass through here and works from its own setting.
  if (!core.built || core.context.identifier.empty()) return err(not_built());
  return app_folder(which, core.context.identifier, lookup_in(core.context.environment));
}

Result<std::filesystem::path, Error> App::data_dir() const { return folder(*core_, Folder::Data); }
Result<std::filesystem::path, Error> App::cache_dir() const { return folder(*core_, Folder::Cache); }
Result<std::filesystem::path, Error> App::config_dir() const { return folder(*core_, Folder::Config); }
Result<std::filesystem::path, Error> App::log_dir() const { return folder(*core_, Folder::Logs); }
Result<std::filesystem::path, Error> App::resource_dir() const { return resource_folder(core_->context.resource_dir); }

const Context& App::context() const { return core_->context; }
std::string_view App::backend_name() const { return core_->backend->name(); }
bool App::on_ui_thread() const { return core_->on_ui_thread(); }
bool App::post(std::function<void()> fn) const { return core_->backend->post(std::move(fn)); }
void App::exit(int code) const { core_->backend->quit(code); }

const BaseDirs& App::base_dirs() const { return core_->base_dirs; }

Result<Admission, std::string> App::admit(std::string_view op, std::string_view window, std::string_view url) const {
  return core_->context.acl.admit(op, window, core_->is_local(url));
}

void App::handle_invoke(Invoke invoke) const {
  const bool local = core_->is_local(invoke.url);
  // A command such as "plugin:fs|write_file" yields the key "fs:write_file" and stays in this
  // branch; it never falls through to the program's handler.
  if (auto key = operation_key(invoke.command)) {
    auto admitted = core_->context.acl.admit(*key, invoke.window, local);
    // Access is checked before the lookup, so a page without a grant gets the refusal and does not
    // learn whether the operation exists.
    if (!admitted) {
      invoke.reply.err(JsonText::string(admitted.error()));
      return;
    }
    auto op = core_->operations.find(*key);
    if (op == core_->operations.end()) {
      invoke.reply.err(JsonText::string(not_supported(*key)));
      return;
    }
    // From here the reply is the operation's business; it also gets the scope records it has to
    // apply.
    op->second(invoke, *admitted);
    return;
  }
  if (!local) {
    invoke.reply.err(JsonText::string(not_local(invoke.command, invoke.window)));
    return;
  }
  // True means the handler took the command and nothing more is sent. False, or no handler, ends
  // in the not-found reply.
  if (core_->invoke_handler && core_->invoke_handler(invoke)) return;
  invoke.reply.err(JsonText::string(command_not_found(invoke.command)));
}

bool App::handle_invoke_off_ui(Invoke& invoke) const {
  // Plugin operations and pages from elsewhere get false without a reply, which leaves their
  // access checks and refusals to handle_invoke.
  if (!core_->invoke_handler_off_ui || operation_key(invoke.command) || !core_->is_local(invoke.url)) return false;
  return core_->invoke_handler_off_ui(invoke);
}

void App::handle_page_event(std::string_view source, std::optional<std::string> target, std::string event,
                            JsonText payload) const {
  core_->backend->deliver_event(target, event, payload);
  // Unlike emit, this names the page the event came from. The moves must come after the delivery
  // above, which still uses both values.
  core_->notify_listeners(Event{std::move(event), std::move(payload), std::string(source)});
}

void App::handle_window_event(WindowId id, WindowEventKind kind) const {
  // The label is fetched before the window is unregistered, because the notification at the end
  // still needs it for a destroyed window. Events for an unknown id are dropped.
  auto label = core_->label_of(id);
  if (!label) return;
  if (kind == WindowEventKind::Destroyed) core_->unregister(id);
  // The window's own page hears its focus move.
  if (kind == WindowEventKind::Focused) core_->backend->deliver_event(*label, std::string(kFocusEvent), nullptr);
  if (kind == WindowEventKind::Unfocused) core_->backend->deliver_event(*label, std::string(kBlurEvent), nullptr);
  core_->notify_window(id, *label, kind);
}

void App::handle_scheme(std::string_view scheme, SchemeRequest request, SchemeResponder respond) const {
  auto it = core_->schemes.find(scheme);
  if (it == core_->schemes.end()) {
    respond.respond(SchemeResponse{404, {}, {}});
    return;
  }
  // std::function needs a copyable callable; the request travels in one shared box.
  struct Job {
    App app;
    AsyncSchemeHandler handler;
    SchemeRequest request;
    SchemeResponder respond;
  };
  // The handler is copied into the job, which the blocking thread shares, so nothing refers to
  // this call's arguments once it returns. Running the job moves the request and responder out, so
  // it can run only once.
  auto job = std::make_shared<Job>(Job{*this, it->second, std::move(request), std::move(respond)});
  rt::spawn_blocking([job] { job->handler(job->app, std::move(job->request), std::move(job->respond)); });
}

SchemeResponse App::handle_scheme(std::string_view scheme, const SchemeRequest& request) const {
  auto answer = std::make_shared<std::promise<SchemeResponse>>();
  auto got = answer->get_future();
  handle_scheme(scheme, request, SchemeResponder([answer](SchemeResponse r) { answer->set_value(std::move(r)); }));
  // Waits until the handler has answered, with no time limit, so a handler must always respond.
  // The promise is shared because the responder may be used on another thread.
  return got.get();
}

namespace detail {

bool Core::is_local(std::string_view url) const {
  if (url.empty() || backend->serves(url)) return true;
  for (const auto& origin : context.app_origins)
    if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/')) return true;
  return false;
}

void Core::notify_window(WindowId id, const std::string& label, WindowEventKind kind) {
  if (!window_handler) return;
  // Posted, so a handler that touches other windows never runs inside the
  // operation that caused the event.
  auto self = shared_from_this();
  // The captured self keeps the Core alive until the posted work has run.
  backend->post([self, id, label, kind] { self->window_handler(self->make_window(id, label), WindowEvent{kind}); });
}

void Core::notify_listeners(const Event& event) {
  std::vector<EventHandler> matching;
  {
    // Handlers are copied under the lock and called later without it, so one of them may itself
    // call listen or unlisten. They run in the order they were registered.
    std::lock_guard lock(listen_mu);
    for (const auto& [id, l] : listeners)
      if (l.first == event.name) matching.push_back(l.second);
  }
  if (matching.empty()) return;
  backend->post([matching = std::move(matching), event] {
    for (const auto& h : matching) h(event);
  });
}

std::shared_ptr<MonitorSource> Core::monitors() {
  {
    std::lock_guard lock(monitor_mu);
    // An override wins over the backend's source, and the lock is released before the backend is
    // asked.
    if (monitor_override) return monitor_override;
  }
  auto source = backend->monitor_source();
  if (source) return source;
  // With no source at all, callers get an empty list of monitors, not a null pointer; the one
  // object is shared by later calls.
  static auto none = std::make_shared<FixedMonitors>(std::vector<Monitor>{});
  return none;
}

}  // namespace detail
}  // namespace platform::shell
