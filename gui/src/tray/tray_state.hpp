#pragma once
// What the page tells the tray: the server list, the current server, whether a tunnel is up and
// the language. Each stores its value in AppState, then brings the tray up to date.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "state/app_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// One server as the page sends it; every field optional.
struct ServerListItem {
  std::optional<std::string> ip;
  std::optional<std::string> country_iso_code;
  std::optional<std::string> country;
  std::optional<std::string> city;
  std::optional<std::string> flag;
  std::optional<std::string> name;
  std::optional<std::string> hostname;
};

// ip (else hostname, else name, else ""), country (else the ISO code, else "Unknown"),
// "<iso>:<city>" when both are non-empty, city, and the tray id code (flag, else the ISO code).
ServerEntry server_entry(const ServerListItem& item);

// Replaces the server list and rebuilds the tray; the rebuild's error, the list kept.
Status set_server_list(const webshell::AppHandle& app, const std::vector<ServerListItem>& items);
// The first server whose ip is `server`, or whose location key names the same place as `server`
// (compared in the page's form: the city part in lower case, other than a-z and 0-9 made "_"),
// becomes the current one (none: no current server) and "current_server" keeps the text; absent or empty clears both. Then the
// tooltip follows.
Status set_current_server(const webshell::AppHandle& app, const std::optional<std::string>& server);
// Connected or disconnected, then a tray rebuild.
Status set_vpn_state(const webshell::AppHandle& app, bool connected);
// Loads the locale's tray texts, keeps the locale, and rebuilds the tray.
Status set_language(const webshell::AppHandle& app, const std::string& locale);

}  // namespace halvane::gui
