#include "lib/setup.hpp"

#include "base/log.hpp"
#include "base/async/task.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "lib/window_background.hpp"
#include "lib/window_effects.hpp"
#include "ota/activate.hpp"
#include "push/listener.hpp"
#include "settings/settings_store.hpp"
#include "state/app_state.hpp"
#include "tray/translations.hpp"
#include "tray/tray_events.hpp"
#include "tray/tray_menu.hpp"
#include "webshell/plugins/autostart.hpp"
#include "webshell/plugins/deep_link.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kLog = "halvanevpn_lib::setup";

// The bool stored under `key`; none when the store does not open or the value is no bool.
std::optional<bool> stored_flag(const webshell::AppHandle& app, const std::string& key) {
  auto store = open_settings_store(app);
  if (!store) return std::nullopt;
  auto value = (*store)->get(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// The language the page last chose (it keeps it under "language"), else "en_US": the tray speaks
// it from the start, as the page only tells a change.
std::string saved_language(const webshell::AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return "en_US";
  auto value = (*store)->get("language");
  if (!value || !value->is_string()) return "en_US";
  return value->get<std::string>();
}

// Marks the first launch done; autostart is enabled only once that mark is saved, so a data
// folder that cannot be written does not turn autostart on again at every start.
void handle_first_launch(const webshell::AppHandle& app) {
  if (stored_flag(app, "first_launch_done") == true) return;
  if (auto store = open_settings_store(app)) {
    (*store)->set("first_launch_done", webshell::Json(true));
    if (auto saved = (*store)->save(); !saved) {
      log::warn(kLog, "Failed to save the first launch: {}", saved.error().to_string());
    } else if (auto enabled = webshell::autostart::enable(app); !enabled) {
      log::warn(kLog, "Failed to enable autostart: {}", enabled.error().to_string());
    }
  }
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

// Tray mode keeps "main" undecorated at the size it has; it is placed beside the tray when shown.
void apply_tray_mode(const webshell::AppHandle& app, bool started_with_tray_flag) {
  if (stored_flag(app, "tray_mode_enabled") != true && !started_with_tray_flag) return;
  app_state(app).set_tray_mode_flag(true);
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->set_decorations(false);
  (void)main->set_resizable(false);
  if (auto size = main->outer_size()) {
    (void)main->set_min_size(*size);
    (void)main->set_max_size(*size);
  }
}

// The first menu: "show" (by the window's visibility), "speedtest" and "quit".
webshell::Menu first_tray_menu(const webshell::AppHandle& app) {
  const AppState& state = app_state(app);
  auto main = app.get_window("main");
  bool visible = main && main->is_visible().value_or(false);
  using Entry = webshell::MenuEntry;
  return {Entry{Entry::Kind::Item, "show", state.translate(visible ? "Hide Window" : "Show Window")},
          Entry{Entry::Kind::Separator},
          Entry{Entry::Kind::Item, "speedtest", state.translate("Speed Test")},
          Entry{Entry::Kind::Separator},
          Entry{Entry::Kind::Item, "quit", state.translate("Exit")}};
}

Status create_main_tray(const webshell::AppHandle& app) {
  if (find_main_tray(app)) (void)app.remove_tray(kMainTrayId);
  const AppState& state = app_state(app);
  webshell::TrayConfig config;
  config.spec.id = std::string(kMainTrayId);
  config.spec.tooltip = state.app_title() + " - " + state.translate("Disconnected");
  config.spec.icon = app.context().default_icon;
  config.spec.menu = first_tray_menu(app);
  config.spec.menu_on_left_click = false;
  config.on_menu = handle_tray_menu_event;
  config.on_event = [](const webshell::AppHandle& app, const webshell::TrayEvent& event) {
    handle_tray_icon_event(app, event);
  };
  auto tray = app.create_tray(std::move(config));
  if (!tray) return std::unexpected(tray.error());
  return {};
}

void apply_main_window_effects(const webshell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return;
  bool backdrop = stored_flag(app, "vibrancy_enabled") != false;
  apply_window_effects(*main, windows_build().value_or(0), backdrop);
}

}  // namespace

Status setup_app(const webshell::AppHandle& app, bool started_with_tray_flag) {
  AppState& state = app_state(app);
  {
    auto slot = app.runtime().block_on(state.client_slot.lock());
    *slot = DaemonClientPair{std::string(), nullptr};
  }
  // Before the window's first frame, which the loop draws once this step has returned.
  paint_window_background(app);
  if (!app.context().product_name.empty()) state.set_app_title(app.context().product_name);
  const std::string language = saved_language(app);
  state.set_language_code(language);
  state.set_translations(load_translations(app, language));
  handle_first_launch(app);
  state.set_started_in_tray(started_with_tray_flag);
  apply_tray_mode(app, started_with_tray_flag);
  if (auto tray = create_main_tray(app); !tray) return tray;
  apply_main_window_effects(app);
  if (auto registered = webshell::deep_link::register_schemes(app); !registered) {
    log::warn(kLog, "Failed to register the deep-link schemes: {}", registered.error().to_string());
  }
  activate_stored_frontend(app);
  start_pong_monitor(app);
  async::spawn(app.runtime().executor(), push::run_push_listener(app), "run_push_listener");
  return {};
}

}  // namespace halvane::gui
