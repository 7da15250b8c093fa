/*
 * Keeps a record of each window's placement and look in memory, keyed by label, and mirrors the
 * records to one JSON file. Loading fills saved_, a newly created window gets its record applied,
 * and saving reads the open windows, replaces saved_ and then writes the file. Backend calls run
 * through core->on_main, while mutex_ guards saved_ and is held only to copy, fill or replace
 * entries. Loading has to come before a window is created, or that window finds no record. Flag
 * bits choose the parts read or applied, and parts left out of a save keep their earlier values.
 */
#include "webshell/plugins/window_state.hpp"

#include "base/fs.hpp"
#include "base/log.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::window_state {

namespace {
constexpr std::string_view kLog = "webshell::plugins::window_state";

// The keys must match those that from_json looks up, or a field falls back to its default at the
// next load.
Json to_json(const WindowRecord& record) {
  return Json{{"width", record.size.width},    {"height", record.size.height},   {"x", record.position.x},
              {"y", record.position.y},        {"maximized", record.maximized},  {"visible", record.visible},
              {"decorated", record.decorated}, {"fullscreen", record.fullscreen}};
}

std::optional<WindowRecord> from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  WindowRecord record;
  // A key that is absent or of another type leaves the default in place, so one bad field does not
  // cost the whole record. A width of 500.5, for example, is not an integer and stays 0.
  auto integer = [&](const char* key, int& out) {
    if (auto found = value.find(key); found != value.end() && found->is_number_integer())
      out = found->get<int>();
  };
  auto boolean = [&](const char* key, bool& out) {
    if (auto found = value.find(key); found != value.end() && found->is_boolean()) out = found->get<bool>();
  };
  integer("width", record.size.width);
  integer("height", record.size.height);
  integer("x", record.position.x);
  integer("y", record.position.y);
  boolean("maximized", record.maximized);
  boolean("visible", record.visible);
  boolean("decorated", record.decorated);
  boolean("fullscreen", record.fullscreen);
  return record;
}
}  // namespace

std::filesystem::path WindowStatePlugin::file(const AppHandle& app) const {
  return app.app_cache_dir() / options_.filename;
}

Status WindowStatePlugin::initialize(const AppHandle& app, const Json&) {
  auto text = fs::read_file_no_follow(file(app));
  // Without a readable file, as on a first run, there is nothing to restore and start-up goes on.
  // Malformed content is not fatal either, but it is logged.
  if (!text) return {};
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) {
    log::warn(kLog, "Ignored an unreadable window-state file");
    return {};
  }
  std::lock_guard lock(mutex_);
  for (const auto& [label, value] : parsed->items()) {
    if (auto record = from_json(value)) saved_[label] = *record;
  }
  return {};
}

void WindowStatePlugin::window_created(const AppHandle& app, const std::string& label) {
  if (auto status = restore(app, label, options_.flags); !status) {
    log::warn(kLog, "Failed to restore the state of window {}: {}", label, status.error().to_string());
  }
}

Status WindowStatePlugin::restore(const AppHandle& app, const std::string& label, unsigned flags) {
  std::optional<WindowRecord> record;
  {
    // The record is copied out so that the lock is released before on_main. Waiting for the main
    // thread with mutex_ held could deadlock if that thread needs the same mutex, as it would in
    // another restore.
    std::lock_guard lock(mutex_);
    if (auto found = saved_.find(label); found != saved_.end()) record = found->second;
  }
  // A label that was never saved counts as success and leaves the window as it was created.
  if (!record) return {};
  auto core = app.core();
  return core->on_main<void>([core, label, flags, record = *record]() -> Status {
    // Checked on the main thread, because the window may have closed since the call was made.
    if (!core->windows.contains(label)) return fail("Window not found: " + label);
    Backend& backend = *core->backend;
    Status result;
    // Keeps the first failure as the result while the later steps still run, so one refused
    // setting does not block the rest.
    auto keep = [&](Status status) {
      if (!status && result) result = status;
    };
    if (flags & kDecorations) keep(backend.set_decorations(label, record.decorated));
    // A new record holds 0 by 0 until a size has been read into it, and such a size must not reach
    // the window.
    if ((flags & kSize) && record.size.width > 0 && record.size.height > 0)
      keep(backend.set_size(label, record.size));
    if (flags & kPosition) keep(backend.set_position(label, record.position));
    if ((flags & kMaximized) && record.maximized) keep(backend.set_maximized(label, true));
    if ((flags & kFullscreen) && record.fullscreen) keep(backend.set_fullscreen(label, true));
    // Comes last, so a window that is to be shown already has its placement.
    if (flags & kVisible) keep(record.visible ? backend.show(label) : backend.hide(label));
    return result;
  });
}

Status WindowStatePlugin::save(const AppHandle& app, unsigned flags) {
  auto core = app.core();
  std::map<std::string, WindowRecord> current;
  {
    std::lock_guard lock(mutex_);
    // Starting from the saved records keeps those of windows that are not open now, so they stay
    // in the file.
    current = saved_;
  }
  auto updated = core->on_main<std::map<std::string, WindowRecord>>(
      [core, flags, current]() mutable -> Result<std::map<std::string, WindowRecord>> {
        Backend& backend = *core->backend;
        for (const auto& label : core->windows) {
          // Creates a record with default values for a label seen for the first time.
          WindowRecord& record = current[label];
          bool minimized = backend.is_minimized(label).value_or(false);
          // A failed query falls back to the value already recorded, here and in the queries
          // below, so it never fails the save.
          if (flags & kMaximized) record.maximized = backend.is_maximized(label).value_or(record.maximized);
          if (flags & kFullscreen)
            record.fullscreen = backend.is_fullscreen(label).value_or(record.fullscreen);
          if (flags & kVisible) record.visible = backend.is_visible(label).value_or(record.visible);
          if (flags & kDecorations) record.decorated = backend.is_decorated(label).value_or(record.decorated);
          // A minimized, maximized or full-screen window keeps the placement it had before.
          if (minimized || record.maximized || record.fullscreen) continue;
          if (flags & kSize) record.size = backend.outer_size(label).value_or(record.size);
          if (flags & kPosition) record.position = backend.outer_position(label).value_or(record.position);
        }
        return current;
      });
  // Returning here leaves both saved_ and the file as they were.
  if (!updated) return std::unexpected(updated.error());
  Json document = Json::object();
  for (const auto& [label, record] : *updated) document[label] = to_json(record);
  {
    std::lock_guard lock(mutex_);
    // Memory is updated before the write, so a later restore uses the new state even when the file
    // cannot be written.
    saved_ = std::move(*updated);
  }
  std::error_code error;
  std::filesystem::create_directories(file(app).parent_path(), error);
  if (auto status = fs::write_file_atomic(file(app), json::dump_pretty(document), 0600); !status) {
    return fail("Failed to save the window state", status.error());
  }
  return {};
}

bool WindowStatePlugin::invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
                               const ResolvedScope&, InvokeResponder responder) {
  plugins::Args args(request, operation);
  auto flags_of = [&]() -> Result<unsigned> {
    auto flags = args.number("flags");
    if (!flags) return std::unexpected(flags.error());
    // Drops bits outside the known flags: 65 & 63 gives 1, which is kSize alone.
    return static_cast<unsigned>(*flags & kAll);
  };
  if (operation == "filename") {
    responder.resolve(Json(options_.filename));
  } else if (operation == "save_window_state") {
    auto flags = flags_of();
    if (!flags) return responder.reject(flags.error().to_string()), true;
    auto status = save(app, *flags);
    status ? responder.resolve(Json()) : responder.reject(status.error().to_string());
  } else if (operation == "restore_state") {
    auto label = args.text("label");
    auto flags = flags_of();
    if (!label) return responder.reject(label.error().to_string()), true;
    if (!flags) return responder.reject(flags.error().to_string()), true;
    auto status = restore(app, *label, *flags);
    status ? responder.resolve(Json()) : responder.reject(status.error().to_string());
  } else {
    // Tells the caller that the operation is unknown here; the responder has not been answered on
    // this path.
    return false;
  }
  return true;
}

void WindowStatePlugin::exiting(const AppHandle& app) {
  // Saves with the registration flags, so a part outside them keeps what an earlier save or the
  // loaded file gave it.
  if (auto status = save(app, options_.flags); !status) {
    log::error(kLog, "{}", status.error().to_string());
  }
}

std::unique_ptr<Plugin> make_plugin(Options options) {
  return std::make_unique<WindowStatePlugin>(std::move(options));
}

Status save_window_state(const AppHandle& app, unsigned flags) {
  auto* plugin = plugins::find_plugin<WindowStatePlugin>(app);
  if (!plugin) return fail("The window-state plugin is not registered");
  return plugin->save(app, flags);
}

}  // namespace halvane::webshell::window_state
