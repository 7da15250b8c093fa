/*
 * Turns what the page reports into tray state held in AppState. A setter first stores its value
 * and then refreshes the tray, so the refresh works from the new value and its status becomes the
 * caller's result. The server list and the current entry have separate mutexes, both released
 * before the refresh starts. The current server is a copy taken from the list at the moment it is
 * set, and replacing the list does not look it up again.
 */
#include "tray/tray_state.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string_view>

#include "settings/settings_store.hpp"
#include "tray/translations.hpp"
#include "tray/tray_menu.hpp"

namespace halvane::gui {

namespace {
constexpr const char* kCurrentServerKey = "current_server";

// Sets or removes "current_server" and saves at once; failures change nothing else.
void keep_current_server(const webshell::AppHandle& app, const std::optional<std::string>& server) {
  auto store = open_settings_store(app);
  if (!store) return;
  if (server) {
    (*store)->set(kCurrentServerKey, webshell::Json(*server));
  } else {
    (void)(*store)->remove(kCurrentServerKey);
  }
  (void)(*store)->save();
}

// A location as the page names it: the country code as it is, then after the first ":" the city in
// lower case with everything other than a to z and 0 to 9 made "_"; without ":" the whole text so.
std::string region_form(std::string_view location) {
  const auto colon = location.find(':');
  // With no colon the start is 0 and the whole text is folded: "Berlin" gives "berlin", while
  // "US:New York" keeps its code and gives "US:new_york".
  const std::size_t from = colon == std::string_view::npos ? 0 : colon + 1;
  std::string form(location);
  for (std::size_t i = from; i < form.size(); ++i) {
    const char c = form[i];
    if (c >= 'A' && c <= 'Z') {
      form[i] = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      form[i] = '_';
    }
  }
  return form;
}
}  // namespace

ServerEntry server_entry(const ServerListItem& item) {
  ServerEntry entry;
  // value_or falls through on an absent field, not on an empty one: an ip of "" stays "" even when
  // a hostname is given.
  entry.ip = item.ip.value_or(item.hostname.value_or(item.name.value_or("")));
  entry.country = item.country.value_or(item.country_iso_code.value_or("Unknown"));
  if (item.country_iso_code && item.city && !item.country_iso_code->empty() && !item.city->empty()) {
    entry.location_key = fmt::format("{}:{}", *item.country_iso_code, *item.city);
  }
  entry.city = item.city;
  entry.code = item.flag ? item.flag : item.country_iso_code;
  return entry;
}

Status set_server_list(const webshell::AppHandle& app, const std::vector<ServerListItem>& items) {
  std::vector<ServerEntry> entries;
  entries.reserve(items.size());
  for (const ServerListItem& item : items) entries.push_back(server_entry(item));
  AppState& state = app_state(app);
  {
    // The entries are built beforehand, so the lock covers just the swap and is free again when
    // the rebuild runs.
    std::lock_guard lock(state.server_list.mutex);
    state.server_list.value = std::move(entries);
  }
  return rebuild_tray_menu(app);
}

Status set_current_server(const webshell::AppHandle& app, const std::optional<std::string>& server) {
  AppState& state = app_state(app);
  const bool given = server && !server->empty();
  std::optional<ServerEntry> current;
  if (given) {
    const std::string wanted = region_form(*server);
    std::lock_guard lock(state.server_list.mutex);
    for (const ServerEntry& entry : state.server_list.value) {
      // The ip must match exactly, and the country code keeps its case, so "de:berlin" does not
      // find "DE:Berlin". With duplicates the first entry wins.
      if (entry.ip == *server || (entry.location_key && region_form(*entry.location_key) == wanted)) {
        current = entry;
        break;
      }
    }
  }
  {
    std::lock_guard lock(state.current_server_entry.mutex);
    // A server that is not in the list stores an empty entry here, which drops the previous one.
    state.current_server_entry.value = std::move(current);
  }
  // The text is kept even when no entry matched.
  keep_current_server(app, given ? server : std::nullopt);
  return update_tray_status(app);
}

Status set_vpn_state(const webshell::AppHandle& app, bool connected) {
  app_state(app).set_connection_state(connected ? ConnectionState::Connected : ConnectionState::Disconnected);
  return rebuild_tray_menu(app);
}

Status set_language(const webshell::AppHandle& app, const std::string& locale) {
  Translations translations = load_translations(app, locale);
  AppState& state = app_state(app);
  state.set_language_code(locale);
  state.set_translations(std::move(translations));
  return rebuild_tray_menu(app);
}

}  // namespace halvane::gui
