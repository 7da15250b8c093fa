/*
 * Builds the tray's menu, tooltip and picture from the application state and sets them on the
 * icon. tray_menu and tray_tooltip only compute values, while the build and update functions go to
 * the main thread, look up the icon and apply them. A full rebuild sets the menu, the tooltip and
 * the picture in that order and stops at the first refusal. The server list and the current server
 * are copied under their mutexes, so neither lock is held during a framework call.
 */
#include "tray/tray_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/log.hpp"
#include "tray/tray_image.hpp"

namespace halvane::gui {

namespace {
using webshell::MenuEntry;

constexpr std::string_view kLog = "halvanevpn_lib::tray";

MenuEntry item(std::string id, std::string text, bool enabled = true) {
  return MenuEntry{MenuEntry::Kind::Item, std::move(id), std::move(text), enabled, {}};
}
MenuEntry separator() { return MenuEntry{MenuEntry::Kind::Separator, {}, {}, true, {}}; }

MenuEntry server_item(const AppState& state, const ServerEntry& server) {
  std::string label = state.translate(server.country);
  // Only an absent city drops the suffix; an empty one still gives "France - ".
  if (server.city) label = fmt::format("{} - {}", label, *server.city);
  // handle_tray_menu_event cuts off the same "server_" prefix, so the two must change together.
  return item("server_" + server.code.value_or(server.ip), std::move(label));
}

bool main_window_visible(const webshell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return false;
  auto visible = main->is_visible();
  return visible && *visible;
}

// Runs `fn` on the main thread and hands back its result.
template <class Fn>
Status on_main_thread(const webshell::AppHandle& app, Fn fn) {
  // Both result and fn are captured by reference, so this relies on run_on_main returning only
  // after the call is over.
  Status result;
  if (auto ran = app.run_on_main([&] { result = fn(); }); !ran) return ran;
  return result;
}

// Already on the main thread, and the two updates at the end call run_on_main again from here, so
// it has to accept such a nested call.
Status build_on_main(const webshell::AppHandle& app, std::span<const ServerEntry> servers) {
  const AppState& state = app_state(app);
  webshell::Menu menu = tray_menu(state, servers, main_window_visible(app));
  // Without the icon the menu is simply dropped, and the updates below succeed too.
  if (auto tray = find_main_tray(app)) {
    if (auto set = tray->set_menu(menu); !set) return set;
  }
  if (auto status = update_tray_status(app); !status) return status;
  return update_tray_icon(app);
}
}  // namespace

std::optional<webshell::TrayIcon> find_main_tray(const webshell::AppHandle& app) {
  return app.tray_by_id(kMainTrayId);
}

webshell::Menu tray_menu(const AppState& state, std::span<const ServerEntry> servers, bool window_visible) {
  // Connecting counts as not connected: it gets the servers' submenu and a disabled "Disconnect".
  const bool connected = state.connection_state() == ConnectionState::Connected;
  MenuEntry show = item("show", state.translate(window_visible ? "Hide Window" : "Show Window"));
  MenuEntry disconnect = item("disconnect", state.translate("Disconnect"), connected);
  MenuEntry speedtest = item("speedtest", state.translate("Speed Test"));
  MenuEntry quit = item("quit", state.translate("Exit"));
  if (connected) return {show, separator(), disconnect, separator(), speedtest, separator(), quit};

  MenuEntry connect_to{MenuEntry::Kind::Submenu, {}, state.translate("Connect to..."), true, {}};
  // first() must not be asked for more than the span holds, hence the minimum: 3 servers give 3
  // items, 25 give 20.
  for (const ServerEntry& server : servers.first(std::min(servers.size(), kTrayServerLimit))) {
    connect_to.items.push_back(server_item(state, server));
  }
  return {show, separator(), connect_to, disconnect, separator(), speedtest, separator(), quit};
}

std::string tray_tooltip(const AppState& state) {
  const std::string title = state.app_title();
  switch (state.connection_state()) {
    case ConnectionState::Disconnected:
      return fmt::format("{} - {}", title, state.translate("Disconnected"));
    case ConnectionState::Connecting:
      return fmt::format("{} - {}", title, state.translate("Connecting..."));
    // Left to the code below, because only this state needs the current server.
    case ConnectionState::Connected:
      break;
  }
  // Copied so that the lock is released before the texts are translated and formatted.
  std::optional<ServerEntry> current;
  {
    std::lock_guard lock(state.current_server_entry.mutex);
    current = state.current_server_entry.value;
  }
  if (!current) return fmt::format("{} - {}", title, state.translate("Connected"));
  return fmt::format("{} - {} {}", title, state.translate("Connected to"), state.translate(current->country));
}

Status build_tray_menu(const webshell::AppHandle& app, const std::vector<ServerEntry>& servers) {
  return on_main_thread(app, [&] { return build_on_main(app, servers); });
}

Status rebuild_tray_menu(const webshell::AppHandle& app) {
  // The list is read inside the main-thread call, not before it; otherwise a rebuild that waited
  // its turn could put an outdated list in the menu.
  return on_main_thread(app, [&] {
    std::vector<ServerEntry> servers;
    {
      AppState& state = app_state(app);
      std::lock_guard lock(state.server_list.mutex);
      servers = state.server_list.value;
    }
    return build_on_main(app, servers);
  });
}

void refresh_tray(const webshell::AppHandle& app) { (void)rebuild_tray_menu(app); }

Status update_tray_status(const webshell::AppHandle& app) {
  return on_main_thread(app, [&]() -> Status {
    std::string tooltip = tray_tooltip(app_state(app));
    auto tray = find_main_tray(app);
    if (!tray) return {};
    log::debug(kLog, "Tray tooltip: {}", tooltip);
    return tray->set_tooltip(tooltip);
  });
}

Status update_tray_icon(const webshell::AppHandle& app) {
  // Decoded once, on the first call. A failure is kept as well, so every later call returns the
  // same error.
  static const Result<webshell::Image> image = decode_png(tray_png());
  if (!image) return std::unexpected(image.error());
  return on_main_thread(app, [&]() -> Status {
    auto tray = find_main_tray(app);
    if (!tray) return {};
    return tray->set_icon(*image);
  });
}

// The hook's function returns nothing, so it takes refresh_tray, which drops the status.
std::shared_ptr<TrayRebuild> tray_rebuild_hook() { return std::make_shared<TrayRebuild>(TrayRebuild{refresh_tray}); }

}  // namespace halvane::gui
