/*
 * Opens links, shows notifications and asks questions through the webshell's plugins, turning
 * failures into short messages or, for a dialog, into a plain false. The functions share no state,
 * but show_dialog relies on message_dialog putting the OK button first.
 */
#include "commands/desktop.hpp"

#include "base/log.hpp"
#include "base/paths.hpp"
#include "webshell/plugins/dialog.hpp"
#include "webshell/plugins/notification.hpp"
#include "webshell/plugins/opener.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kLog = "halvanevpn_lib::commands::ui";
constexpr std::size_t kOkButton = 0;
}  // namespace

Status open_external(const webshell::AppHandle& app, const std::string& url) {
  if (auto opened = webshell::opener::open_url(app, url); !opened) return fail("Failed to open URL", opened.error());
  return {};
}

std::string notification_icon(const Result<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return {};
  auto icon = *resource_dir / "icons" / "128x128.png";
  std::error_code error;
  // The error code overload keeps a failed lookup from throwing; the notification is then shown
  // without an icon.
  if (!std::filesystem::is_regular_file(icon, error)) return {};
  std::string text = icon.string();
  return paths::is_valid_utf8(text) ? text : std::string();
}

Status show_notification(const webshell::AppHandle& app, std::string title, std::string body) {
  webshell::Notification notification{std::move(title), std::move(body), notification_icon(app.resource_dir())};
  if (auto shown = webshell::notification::show(app, notification); !shown) {
    return fail("Failed to show notification", shown.error());
  }
  return {};
}

webshell::MessageDialog message_dialog(std::string title, std::string message,
                                       const std::vector<std::string>& buttons) {
  webshell::MessageDialog dialog;
  dialog.kind = webshell::MessageDialog::Kind::Info;
  dialog.title = std::move(title);
  dialog.message = std::move(message);
  if (buttons.size() == 1) {
    dialog.buttons = {buttons.front()};
  } else if (buttons.size() >= 2) {
    // Texts in between are dropped: {"Cancel", "Later", "Update"} gives {"Update", "Cancel"}. OK
    // has to stay at index 0, which show_dialog compares with.
    dialog.buttons = {buttons.back(), buttons.front()};
  }
  return dialog;
}

bool show_dialog(const webshell::AppHandle& app, std::string title, std::string message,
                 const std::vector<std::string>& buttons) {
  auto answer = webshell::dialog::show_message(app, message_dialog(std::move(title), std::move(message), buttons));
  if (!answer) {
    log::warn(kLog, "Failed to show a dialog: {}", answer.error().to_string());
    return false;
  }
  // A box with one text answers false even when its button was pressed, so the page cannot tell
  // that from closing it.
  return *answer == kOkButton && buttons.size() != 1;
}

}  // namespace halvane::gui
