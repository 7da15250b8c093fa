// The yardstick of bench_gui_startup: a bare GTK + WebKitGTK window of the main window's size
// (400 x 700, no frame) with default engine settings, loading a one-line page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<body style=\"background:#2b6cf0;color:#fff\">Halvane</body>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
