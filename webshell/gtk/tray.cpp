// Tray icons as GTK status icons: an XEmbed icon in the notification area under X11. GTK marks
// the status icon deprecated, but it is the one tray of GTK 3 that reports clicks with their
// position, carries a tooltip and tells where it sits, which the program needs.

#include "webshell/gtk/impl.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace halvane::webshell {

namespace {

constexpr const char* kItemId = "webshell-item-id";

MouseButton button_of(guint button) {
  switch (button) {
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Left;
  }
}

// The icon's area in physical pixels, by the scale of the monitor it sits on.
std::optional<Rect> icon_rect(GtkStatusIcon* icon) {
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon, &screen, &area, nullptr)) return std::nullopt;
  int scale = 1;
  if (screen != nullptr) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_screen_get_display(screen), area.x, area.y))
      scale = gdk_monitor_get_scale_factor(monitor);
  }
  return Rect{{area.x * scale, area.y * scale}, {area.width * scale, area.height * scale}};
}

gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<GtkTrayRecord*>(data);
  TrayEvent reported;
  reported.kind = event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::DoubleClick : TrayEvent::Kind::Click;
  reported.button = button_of(event->button);
  reported.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
  reported.pointer = Position{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
  reported.icon = icon_rect(icon).value_or(Rect{});
  std::string id = record->id;
  record->impl->sink->tray_event(id, reported);
  // GTK goes on to "activate" or "popup-menu", which open the menu.
  return FALSE;
}

void popup(GtkTrayRecord& record) {
  if (record.menu == nullptr) return;
  gtk_menu_popup_at_pointer(GTK_MENU(record.menu), nullptr);
}

void on_activate(GtkStatusIcon*, gpointer data) {
  auto* record = static_cast<GtkTrayRecord*>(data);
  if (record->menu_on_left_click) popup(*record);
}

void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) { popup(*static_cast<GtkTrayRecord*>(data)); }

void on_item(GtkMenuItem* item, gpointer data) {
  auto* record = static_cast<GtkTrayRecord*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  std::string tray = record->id;
  record->impl->sink->menu_event(tray, id != nullptr ? id : "");
}

// False when the image is not a whole RGBA picture.
bool set_icon_image(GtkStatusIcon* icon, const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return false;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  gtk_status_icon_set_from_pixbuf(icon, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
  return true;
}

// A menu that no widget holds stays floating, and destroying it alone leaves it behind: each
// replaced menu kept about 2 KB (4 MB over 2,000 rebuilds). The record owns it from creation to this drop.
void drop_menu(GtkTrayRecord& record) {
  if (record.menu == nullptr) return;
  gtk_widget_destroy(record.menu);
  g_object_unref(record.menu);
  record.menu = nullptr;
}

void release(GtkTrayRecord& record) {
  g_signal_handlers_disconnect_by_data(record.icon, &record);
  gtk_status_icon_set_visible(record.icon, FALSE);
  g_object_unref(record.icon);
  drop_menu(record);
}

}  // namespace

namespace {
void fill_menu(GtkTrayRecord& record, GtkWidget* menu, const Menu& entries) {
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.kind == MenuEntry::Kind::Separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.kind == MenuEntry::Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        fill_menu(record, submenu, entry.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      } else {
        g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_item), &record);
      }
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
}
}  // namespace

void set_tray_record_menu(GtkTrayRecord& record, const Menu& menu) {
  // A menu the user has open stays open and shows the new items: replacing it would close it under
  // the pointer (the program rebuilds its menu when the window loses the focus, and the menu's own
  // grab takes the focus as it opens).
  if (record.menu != nullptr && gtk_widget_get_visible(record.menu)) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(record.menu));
    for (GList* item = items; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(items);
    fill_menu(record, record.menu, menu);
    gtk_menu_reposition(GTK_MENU(record.menu));
    return;
  }
  drop_menu(record);
  record.menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  fill_menu(record, record.menu, menu);
}

Result<GtkTrayRecord*> GtkBackend::Impl::tray(std::string_view id) {
  auto found = trays.find(id);
  if (found == trays.end()) return fail("no such tray icon: " + std::string(id));
  return found->second.get();
}

void GtkBackend::Impl::release_trays() {
  for (auto& [id, record] : trays) release(*record);
  trays.clear();
}

Status GtkBackend::create_tray(const TraySpec& spec) {
  if (impl_->trays.contains(spec.id)) return fail("a tray icon with the id " + spec.id + " exists already");
  auto record = std::make_unique<GtkTrayRecord>();
  record->impl = impl_.get();
  record->id = spec.id;
  record->menu_on_left_click = spec.menu_on_left_click;
  record->icon = gtk_status_icon_new();
  (void)set_icon_image(record->icon, spec.icon);
  gtk_status_icon_set_title(record->icon, spec.id.c_str());
  if (!spec.tooltip.empty()) gtk_status_icon_set_tooltip_text(record->icon, spec.tooltip.c_str());
  set_tray_record_menu(*record, spec.menu);
  g_signal_connect(record->icon, "button-press-event", G_CALLBACK(on_button), record.get());
  g_signal_connect(record->icon, "button-release-event", G_CALLBACK(on_button), record.get());
  g_signal_connect(record->icon, "activate", G_CALLBACK(on_activate), record.get());
  g_signal_connect(record->icon, "popup-menu", G_CALLBACK(on_popup_menu), record.get());
  gtk_status_icon_set_visible(record->icon, TRUE);
  impl_->trays.emplace(spec.id, std::move(record));
  return {};
}

Status GtkBackend::remove_tray(std::string_view id) {
  auto found = impl_->trays.find(id);
  if (found == impl_->trays.end()) return {};
  release(*found->second);
  impl_->trays.erase(found);
  return {};
}

Status GtkBackend::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  auto record = impl_->tray(id);
  if (!record) return std::unexpected(record.error());
  gtk_status_icon_set_tooltip_text((*record)->icon, std::string(tooltip).c_str());
  return {};
}

Status GtkBackend::set_tray_menu(std::string_view id, const Menu& menu) {
  auto record = impl_->tray(id);
  if (!record) return std::unexpected(record.error());
  set_tray_record_menu(**record, menu);
  return {};
}

Status GtkBackend::set_tray_icon(std::string_view id, const Image& icon) {
  auto record = impl_->tray(id);
  if (!record) return std::unexpected(record.error());
  if (!set_icon_image((*record)->icon, icon)) return fail("the tray image is not a whole RGBA picture");
  return {};
}

Status GtkBackend::set_tray_visible(std::string_view id, bool visible) {
  auto record = impl_->tray(id);
  if (!record) return std::unexpected(record.error());
  gtk_status_icon_set_visible((*record)->icon, visible);
  return {};
}

Result<std::optional<Rect>> GtkBackend::tray_rect(std::string_view id) {
  auto record = impl_->tray(id);
  if (!record) return std::unexpected(record.error());
  if (!gtk_status_icon_is_embedded((*record)->icon)) return std::optional<Rect>();
  return icon_rect((*record)->icon);
}

}  // namespace halvane::webshell

G_GNUC_END_IGNORE_DEPRECATIONS
