/*
 * Carries out the application's public operations on one shared core, which the handle, windows,
 * tray icons, app and builder each hold by shared pointer. The builder fills that core, build()
 * adds the context and initializes the plugins, and App::run then gives the calling thread to the
 * backend's loop. Window and tray objects carry just a label or an id, so they can outlast the
 * thing they name. Their backend calls hop to the main thread through on_main, look the name up
 * there, and return an error if it is gone. Managed state and listeners are reached under mutexes
 * instead.
 */
#include "webshell/app.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "known_folders/known_folders.hpp"
#include "webshell/core.hpp"

namespace halvane::webshell {

namespace {
constexpr std::string_view kLog = "webshell::app";

Status no_window(std::string_view label) { return fail("Window not found: " + std::string(label)); }
}  // namespace

AppHandle Invocation::app() const { return AppHandle(core); }

// ---- Window ----

Status Window::show() const {
  auto core = core_;
  return core->on_main<void>([core, label = label_]() -> Status {
    // The lookup sits inside the main-thread task, next to the backend call, so the window set is
    // read on the thread that uses it. The captured core pointer keeps the core alive for as long
    // as the task exists.
    if (!core->windows.contains(label)) return no_window(label);
    return core->backend->show(label);
  });
}

namespace {
// Checks the label and makes the backend call in one main-thread task, so no other main-thread
// task can remove the window between the two steps. A label no longer in core->windows gives an
// error and `fn` is not run. `T` is the value the call yields, void for plain commands.
template <class T>
Result<T> window_call(const std::shared_ptr<detail::Core>& core, const std::string& label,
                      std::function<Result<T>(Backend&)> fn) {
  return core->on_main<T>([core, label, fn = std::move(fn)]() -> Result<T> {
    if (!core->windows.contains(label)) return std::unexpected(Error("Window not found: " + label));
    return fn(*core->backend);
  });
}
}  // namespace

Status Window::hide() const {
  // The lambda owns a copy of the label, and the methods below copy their arguments the same way,
  // string views into strings, so the task holds no pointer into this object or the caller's
  // buffers.
  return window_call<void>(core_, label_, [l = label_](Backend& b) { return b.hide(l); });
}
Status Window::set_focus() const {
  return window_call<void>(core_, label_, [l = label_](Backend& b) { return b.focus(l); });
}
Status Window::minimize() const {
  return window_call<void>(core_, label_, [l = label_](Backend& b) { return b.minimize(l); });
}
Status Window::unminimize() const {
  return window_call<void>(core_, label_, [l = label_](Backend& b) { return b.unminimize(l); });
}
Status Window::set_skip_taskbar(bool skip) const {
  return window_call<void>(core_, label_, [l = label_, skip](Backend& b) { return b.set_skip_taskbar(l, skip); });
}
Status Window::set_decorations(bool on) const {
  return window_call<void>(core_, label_, [l = label_, on](Backend& b) { return b.set_decorations(l, on); });
}
Status Window::set_resizable(bool on) const {
  return window_call<void>(core_, label_, [l = label_, on](Backend& b) { return b.set_resizable(l, on); });
}
Status Window::set_size(Size size) const {
  return window_call<void>(core_, label_, [l = label_, size](Backend& b) { return b.set_size(l, size); });
}
Status Window::set_min_size(std::optional<Size> size) const {
  return window_call<void>(core_, label_, [l = label_, size](Backend& b) { return b.set_min_size(l, size); });
}
Status Window::set_max_size(std::optional<Size> size) const {
  return window_call<void>(core_, label_, [l = label_, size](Backend& b) { return b.set_max_size(l, size); });
}
Status Window::set_position(Position position) const {
  return window_call<void>(core_, label_, [l = label_, position](Backend& b) { return b.set_position(l, position); });
}
Status Window::center() const {
  return window_call<void>(core_, label_, [l = label_](Backend& b) { return b.center(l); });
}
Status Window::set_always_on_top(bool on_top) const {
  return window_call<void>(core_, label_, [l = label_, on_top](Backend& b) { return b.set_always_on_top(l, on_top); });
}
Status Window::set_background_color(Rgba colour) const {
  return window_call<void>(core_, label_, [l = label_, colour](Backend& b) { return b.set_background_color(l, colour); });
}
Status Window::eval(std::string_view script) const {
  return window_call<void>(core_, label_, [l = label_, s = std::string(script)](Backend& b) { return b.eval(l, s); });
}
Status Window::start_dragging() const {
  return window_call<void>(core_, label_, [l = label_](Backend& b) { return b.start_dragging(l); });
}
Status Window::navigate(std::string_view url) const {
  return window_call<void>(core_, label_, [l = label_, u = std::string(url)](Backend& b) { return b.navigate(l, u); });
}
Status Window::reload() const {
  std::string url = core_->context->app_origin + "/";
  for (const auto& config : core_->context->windows) {
    if (config.label == label_) url = config.url;
  }
  return navigate(url);
}
Result<bool> Window::is_visible() const {
  return window_call<bool>(core_, label_, [l = label_](Backend& b) { return b.is_visible(l); });
}
Result<bool> Window::is_minimized() const {
  return window_call<bool>(core_, label_, [l = label_](Backend& b) { return b.is_minimized(l); });
}
Result<bool> Window::is_maximized() const {
  return window_call<bool>(core_, label_, [l = label_](Backend& b) { return b.is_maximized(l); });
}
Result<Size> Window::outer_size() const {
  return window_call<Size>(core_, label_, [l = label_](Backend& b) { return b.outer_size(l); });
}
Result<Position> Window::outer_position() const {
  return window_call<Position>(core_, label_, [l = label_](Backend& b) { return b.outer_position(l); });
}
Result<double> Window::scale_factor() const {
  return window_call<double>(core_, label_, [l = label_](Backend& b) { return b.scale_factor(l); });
}
Result<std::uintptr_t> Window::native_handle() const {
  return window_call<std::uintptr_t>(core_, label_, [l = label_](Backend& b) { return b.native_handle(l); });
}
Status Window::emit(std::string_view event, const Json& payload) const {
  // The label is not looked up here as window_call would do; the list of one label is what limits
  // delivery to this window.
  return core_->emit_to({label_}, event, payload);
}

// ---- TrayIcon ----

namespace {
// The tray counterpart of window_call: the id must still be in core->trays when the task runs, or
// `fn` is skipped and an error returned.
Status tray_call(const std::shared_ptr<detail::Core>& core, const std::string& id, std::function<Status(Backend&)> fn) {
  return core->on_main<void>([core, id, fn = std::move(fn)]() -> Status {
    if (!core->trays.contains(id)) return fail("Tray icon not found: " + id);
    return fn(*core->backend);
  });
}
}  // namespace

Status TrayIcon::set_tooltip(std::string_view tooltip) const {
  return tray_call(core_, id_, [id = id_, t = std::string(tooltip)](Backend& b) { return b.set_tray_tooltip(id, t); });
}
Status TrayIcon::set_menu(const Menu& menu) const {
  return tray_call(core_, id_, [id = id_, menu](Backend& b) { return b.set_tray_menu(id, menu); });
}
Status TrayIcon::set_icon(const Image& icon) const {
  return tray_call(core_, id_, [id = id_, icon](Backend& b) { return b.set_tray_icon(id, icon); });
}
Status TrayIcon::set_visible(bool visible) const {
  return tray_call(core_, id_, [id = id_, visible](Backend& b) { return b.set_tray_visible(id, visible); });
}
Result<std::optional<Rect>> TrayIcon::rect() const {
  auto core = core_;
  // Repeats the check of tray_call because that helper can return a Status but no value.
  return core->on_main<std::optional<Rect>>([core, id = id_]() -> Result<std::optional<Rect>> {
    if (!core->trays.contains(id)) return std::unexpected(Error("Tray icon not found: " + id));
    return core->backend->tray_rect(id);
  });
}

// ---- AppHandle ----

const Context& AppHandle::context() const { return *core_->context; }
async::Runtime& AppHandle::runtime() const { return *core_->runtime; }

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  // The lock covers the lookup and the copy of the shared pointer, not the state object itself,
  // whose users must do their own locking. A type that was not registered gives a null pointer.
  std::lock_guard lock(core_->state_mutex);
  auto found = core_->states.find(type);
  return found == core_->states.end() ? nullptr : found->second;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  auto core = core_;
  auto exists = core->on_main<bool>([core, l = std::string(label)]() -> Result<bool> { return core->windows.contains(l); });
  // A failed trip to the main thread, for example after the loop has ended, looks the same to the
  // caller as an unknown label.
  if (!exists || !*exists) return std::nullopt;
  return Window(core_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
  auto core = core_;
  auto labels = core->on_main<std::vector<std::string>>([core]() -> Result<std::vector<std::string>> {
    // The labels are copied on the main thread, so the caller gets a snapshot; a window may appear
    // or go before the list is used.
    return std::vector<std::string>(core->windows.begin(), core->windows.end());
  });
  return labels ? *labels : std::vector<std::string>{};
}

Status AppHandle::emit(std::string_view event, const Json& payload) const {
  auto core = core_;
  auto labels = core->on_main<std::vector<std::string>>([core]() -> Result<std::vector<std::string>> {
    return std::vector<std::string>(core->windows.begin(), core->windows.end());
  });
  // Without a label list the event is still passed on, with no window as its target, and the
  // caller gets the status of emit_to.
  return core_->emit_to(labels ? *labels : std::vector<std::string>{}, event, payload);
}

void AppHandle::listen(std::string event, std::function<void(const Json&)> handler) const {
  std::lock_guard lock(core_->listener_mutex);
  // Handlers of one event are kept in the order they were added, and adding the same handler twice
  // makes two entries.
  core_->listeners[std::move(event)].push_back(std::move(handler));
}

Result<TrayIcon> AppHandle::create_tray(TrayConfig config) const {
  auto core = core_;
  // Copied now because the next statement moves `config` into the task, and the returned TrayIcon
  // needs the id afterwards.
  std::string id = config.spec.id;
  auto created = core->on_main<void>([core, config = std::move(config)]() mutable -> Status {
    // Refuses a duplicate before the backend is touched, so the existing icon and its handlers
    // stay as they are.
    if (core->trays.contains(config.spec.id)) return fail("Tray icon already exists: " + config.spec.id);
    if (auto status = core->backend->create_tray(config.spec); !status) return status;
    // Recorded only after the backend has succeeded: a failed creation leaves no entry, and the
    // same id can be tried again.
    core->trays.emplace(config.spec.id, std::move(config));
    return {};
  });
  if (!created) return std::unexpected(created.error());
  return TrayIcon(core_, id);
}

std::optional<TrayIcon> AppHandle::tray_by_id(std::string_view id) const {
  auto core = core_;
  auto exists = core->on_main<bool>([core, i = std::string(id)]() -> Result<bool> { return core->trays.contains(i); });
  if (!exists || !*exists) return std::nullopt;
  return TrayIcon(core_, std::string(id));
}

Status AppHandle::remove_tray(std::string_view id) const {
  auto core = core_;
  return core->on_main<void>([core, i = std::string(id)]() -> Status {
    auto found = core->trays.find(i);
    if (found == core->trays.end()) return fail("Tray icon not found: " + i);
    auto status = core->backend->remove_tray(i);
    // The entry goes even when the backend reports an error, so the id becomes free and later
    // calls on it say "not found"; the backend's status is still returned.
    core->trays.erase(found);
    return status;
  });
}

Result<std::vector<Monitor>> AppHandle::monitors() const {
  auto core = core_;
  return core->on_main<std::vector<Monitor>>([core]() { return core->backend->monitors(); });
}

Result<std::optional<Monitor>> AppHandle::primary_monitor() const {
  auto all = monitors();
  // Two different outcomes: an error means the monitors could not be listed, while a successful
  // result holding nothing means that none is marked primary. The first one marked wins.
  if (!all) return std::unexpected(all.error());
  for (const Monitor& monitor : *all) {
    if (monitor.primary) return monitor;
  }
  return std::optional<Monitor>();
}

std::filesystem::path AppHandle::app_data_dir() const {
  // The data and config folders are the same path, so file names must not clash between the two
  // uses.
  return known_folders::app_data() / context().identifier;
}
std::filesystem::path AppHandle::app_config_dir() const {
  return known_folders::app_data() / context().identifier;
}
std::filesystem::path AppHandle::app_local_data_dir() const {
  return known_folders::local_app_data() / context().identifier;
}
std::filesystem::path AppHandle::app_cache_dir() const {
  // Same path as app_local_data_dir(), so clearing the cache by deleting this whole folder would
  // take the local data with it.
  return known_folders::local_app_data() / context().identifier;
}
Result<std::filesystem::path> AppHandle::resource_dir() const {
  auto dir = paths::executable_dir();
  if (dir.empty()) return fail("Failed to resolve the resource directory");
  return dir;
}

Status AppHandle::run_on_main(std::function<void()> fn) const {
  // Wraps the plain function because on_main expects a Status; an error from this call therefore
  // comes from on_main, not from `fn`.
  return core_->on_main<void>([fn = std::move(fn)]() -> Status {
    fn();
    return {};
  });
}

bool AppHandle::on_main_thread() const { return core_->backend->on_main_thread(); }

void AppHandle::exit(int code) const {
  auto core = core_;
  if (core->backend->on_main_thread()) {
    core->request_exit(code);
  } else {
    // Off the main thread the request is only queued: exit() returns at once, and the loop may
    // still be running when the caller goes on.
    core->backend->post([core, code] { core->request_exit(code); });
  }
}

void AppHandle::restart() const {
  auto core = core_;
  (void)core->on_main<void>([core]() -> Status {
    // Has to come before execv, which replaces the process without running destructors. The result
    // is discarded, so the restart goes ahead even if the hooks could not be run.
    core->run_exit_hooks();
    return {};
  });
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // The arguments are separated by NUL bytes. For "app\0--x\0" (8 bytes) the first pass finds end
  // 3 and takes "app", the second starts at 4, finds end 7 and takes "--x", and start 8 ends the
  // loop. Two NULs in a row give an empty argument, which is kept.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    // A last argument without a closing NUL runs to the end of the data.
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, so `args` must not change from here until
  // execv; the null pointer added next marks the end of the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The resolved path is used instead of the first argument, which may be a bare name, and execv
  // does not search PATH.
  std::string self = paths::current_executable().string();
  ::execv(self.c_str(), argv.data());
  log::error(kLog, "Failed to restart the program: {}", std::strerror(errno));
  // Reached only when execv fails. The exit hooks have already been run, so the process ends here
  // without running exit handlers or static destructors.
  std::_Exit(1);
}

// ---- App and Builder ----

Result<int> App::run(std::function<void(const AppHandle&, RunEvent&)> handler) {
  // Stored before the loop starts, so that the handler is in place for the first event. run()
  // blocks in the backend until the loop is over.
  core_->run_handler = std::move(handler);
  core_->running = true;
  core_->backend->run(*core_);
  core_->running = false;
  // A setup error takes precedence over the exit code.
  if (core_->setup_error) return std::unexpected(*core_->setup_error);
  return core_->exit_code;
}

Builder::Builder(std::unique_ptr<Backend> backend, async::Runtime& runtime)
    : core_(std::make_shared<detail::Core>(std::move(backend), runtime)) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  // emplace leaves an existing entry alone and reports false, so a second state of one type stops
  // the program instead of silently replacing the first.
  if (!core_->states.emplace(type, std::move(state)).second) {
    log::error(kLog, "state for type '{}' is already being managed", type.name());
    std::abort();
  }
  return *this;
}

Builder& Builder::register_async_uri_scheme(std::string scheme,
                                            std::function<void(const AppHandle&, SchemeRequest, SchemeResponder)> handler) {
  // A later handler for the same scheme replaces the earlier one; setup() and invoke_handler()
  // likewise keep just the last function given.
  core_->schemes[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Status(const AppHandle&)> setup) {
  core_->setup = std::move(setup);
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(Invocation)> handler) {
  core_->invoke_handler = std::move(handler);
  return *this;
}

Result<App> Builder::build(Context context) {
  // Must be set before the plugins are initialized: they receive a handle, and its context()
  // dereferences this pointer.
  core_->context = std::make_shared<const Context>(std::move(context));
  AppHandle handle(core_);
  for (auto& plugin : core_->plugins) {
    const Json& all = core_->context->plugin_settings;
    // Each plugin sees just the section under its own name. It gets a default Json value if the
    // section is absent or the settings are not an object.
    Json settings = all.is_object() && all.contains(plugin->name()) ? all.at(plugin->name()) : Json();
    // Plugins are initialized in the order they were added. The first failure ends the build, and
    // those before it have already been initialized.
    if (auto status = plugin->initialize(handle, settings); !status) {
      return fail("Failed to initialize plugin " + plugin->name(), status.error());
    }
  }
  return App(core_);
}

// ---- Plugin defaults ----

Status Plugin::initialize(const AppHandle&, const Json&) { return {}; }
std::string Plugin::page_script() const { return {}; }
void Plugin::window_created(const AppHandle&, const std::string&) {}
// By default a plugin takes no command: it returns false and leaves the responder unanswered.
bool Plugin::invoke(const AppHandle&, std::string_view, const InvokeRequest&, const ResolvedScope&, InvokeResponder) {
  return false;
}
void Plugin::exiting(const AppHandle&) {}

}  // namespace halvane::webshell
