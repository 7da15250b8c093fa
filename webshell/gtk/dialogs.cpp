// Message dialogs and desktop notifications of the GTK backend.

#include "webshell/gtk/impl.hpp"

namespace halvane::webshell {

namespace {

// The notification call blocks its thread while it waits for the reply; this bounds that wait to 3
// seconds.
constexpr int kNotifyTimeoutMs = 3000;

// Info leaves the switch and shares the final return, which also catches a value outside the enum.
GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

using DialogDone = std::function<void(std::optional<std::size_t>)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes back the callback allocated in show_message_dialog, so it is freed however this handler
  // ends.
  std::unique_ptr<DialogDone> done(static_cast<DialogDone*>(data));
  // The handler's data is freed on return, so it must not stay connected.
  g_signal_handlers_disconnect_by_data(dialog, data);
  // The box goes first: a callback that takes long or opens another dialog does not leave it on
  // screen.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Button responses are the buttons' indexes; closing the box gives a negative response.
  (*done)(response >= 0 ? std::optional(static_cast<std::size_t>(response)) : std::nullopt);
}

}  // namespace

// Returns as soon as the box is on screen; the answer comes later through on_response. With an
// unknown parent label it returns the error and `done` is never called.
Status GtkBackend::show_message_dialog(const MessageDialog& dialog,
                                       std::function<void(std::optional<std::size_t>)> done) {
  GtkWindow* parent = nullptr;
  if (dialog.parent) {
    auto window = impl_->window(*dialog.parent);
    if (!window) return std::unexpected(window.error());
    parent = (*window)->window;
  }
  // The message goes in through "%s", so a percent sign in it is not read as a format. Only a box
  // with a parent is modal.
  GtkWidget* box =
      gtk_message_dialog_new(parent, parent != nullptr ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                             message_type(dialog.kind), GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    // The index is the response id: of three buttons the second answers 1.
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons[i].c_str(), static_cast<gint>(i));
  }
  // The heap copy outlives this call and belongs to on_response from here on.
  g_signal_connect(box, "response", G_CALLBACK(on_response), new DialogDone(std::move(done)));
  gtk_window_present(GTK_WINDOW(box));
  return {};
}

Status GtkBackend::show_notification(const Notification& notification) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    Error failure("Failed to reach the session bus for a notification", Error(error->message));
    g_error_free(error);
    return std::unexpected(failure);
  }
  const gchar* application = g_get_application_name();
  // The service reads the body as markup (the summary is plain text): the body goes escaped, so
  // that it shows as the text it is.
  gchar* body = g_markup_escape_text(notification.body.c_str(), static_cast<gssize>(notification.body.size()));
  // The two null pointers stand for empty arrays: no action buttons and no hints. The 0 replaces
  // no earlier notification, and -1 leaves the display time to the service.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", application != nullptr ? application : "", 0u,
                    notification.icon.c_str(), notification.title.c_str(), body, nullptr, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  g_free(body);
  g_object_unref(bus);
  if (reply == nullptr) {
    Error failure("Failed to show the notification", Error(error->message));
    g_error_free(error);
    return std::unexpected(failure);
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace halvane::webshell
