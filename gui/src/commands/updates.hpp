#pragma once
// Updates of the program itself, through the updater plugin. Every request carries the update
// channel the user chose ("X-Update-Channel"). Both calls wait for the network; callers run them
// on the blocking pool.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr const char* kUpdateChannelKey = "update_channel";
inline constexpr const char* kUpdateProgressEvent = "update-progress";

struct UpdateInfo {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
};
webshell::Json to_json(const UpdateInfo& info);

// "update_channel" of the settings store when it is a text, used as stored; else "production".
std::string update_channel(const webshell::AppHandle& app);

// Asks the update host for a newer version. A failed check is reported only when `force` is
// set; otherwise it reads as no update. A channel that is no valid header value fails either way.
Result<UpdateInfo> check_update(const webshell::AppHandle& app, bool force);

// Downloads the offered version, emitting "update-progress" (whole percent, 0 while the total is
// unknown, never above 100) per received chunk, verifies its signature and installs it; the
// caller then restarts the program. `force` installs the offered version also when it is the
// running one, never an older one. One download at a time: a second call while one runs fails
// at once. Errors: "No update available", "An update is already being downloaded", the updater's.
Status download_and_install_update(const webshell::AppHandle& app, bool force);

}  // namespace halvane::gui
