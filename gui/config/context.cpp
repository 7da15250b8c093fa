/*
 * Assembles the GUI's fixed configuration as one context value: the main window, the content
 * policy, plugin settings, permissions, icon and front-end assets. The table of granted operations
 * is expanded into a map keyed "plugin:<plugin>|<operation>", with URL or file scopes added for
 * some plugins, and build_context puts that map beside the other settings. run_context_thread runs
 * the same build on a second thread and passes the assets in and the result back through one job
 * object, which the caller reads after the join.
 */
#include "config/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/openvpn.hpp"
#include "settings/settings_store.hpp"

namespace halvane::gui {

namespace {

using webshell::GrantedCommand;
using webshell::Json;

// The views point at string literals, which last for the whole run; a row made from temporary
// strings would dangle, because the table that holds these rows is static.
struct Grant {
  std::string_view plugin;
  std::vector<std::string_view> operations;
};

// An operation left out here gets no entry in the permission map, and a call to it is then
// refused. Adding or removing one also changes the total of 149 that the permission test expects.
const std::vector<Grant>& granted_operations() {
  static const std::vector<Grant> grants = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "webshell_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme",
        "title"}},
  };
  return grants;
}

// A 16x16 round icon in the product's colours.
webshell::Image default_icon() {
  webshell::Image icon{16, 16, {}};
  icon.rgba.reserve(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Doubling the coordinates puts the centre between pixels 7 and 8 without fractions, so dx
      // and dy are odd and run from -15 to 15. Pixel (1, 7) gives 169 + 1 = 170, within 225, and
      // is filled; pixel (1, 3) gives 169 + 81 = 250 and is clear. The outermost rows and columns
      // come to at least 226, so they stay clear.
      int dx = 2 * x - 15, dy = 2 * y - 15;
      bool inside = dx * dx + dy * dy <= 15 * 15;
      // Four bytes per pixel in red, green, blue, alpha order; the colour is the same everywhere
      // and alpha alone draws the circle.
      icon.rgba.insert(icon.rgba.end(), {0x2b, 0x6c, 0xf0, static_cast<std::uint8_t>(inside ? 0xff : 0)});
    }
  }
  return icon;
}

}  // namespace

const std::vector<std::string>& program_owned_files() {
  // The lambda runs once, on the first call, and later calls return the same vector, so callers
  // may keep the reference.
  static const std::vector<std::string> files = [] {
    std::vector<std::string> patterns;
    // Adds three patterns per file. For ".cookies" in "$APPCACHE" they are "$APPCACHE/.cookies",
    // "$APPCACHE/.cookies.bak" and "$APPCACHE/..cookies.*.tmp", where the star stands for the
    // varying part of a temporary name.
    auto own = [&](std::string_view folder, std::string_view name) {
      const std::string prefix = std::string(folder) + "/";
      patterns.push_back(prefix + std::string(name));
      patterns.push_back(prefix + std::string(name) + ".bak");
      patterns.push_back(prefix + "." + std::string(name) + ".*.tmp");
    };
    own("$APPDATA", kSettingsFile);
    own("$APPCONFIG", kOpenVpnConfigFile);
    own("$APPCONFIG", kOpenVpnCredentialsFile);
    own("$APPCACHE", ".cookies");
    return patterns;
  }();
  return files;
}

webshell::PermissionTables permission_tables() {
  webshell::PermissionTables tables;
  std::uint64_t next_scope = 1;
  const std::vector<std::string> http_scope = {"http://localhost:4711/**", "http://127.0.0.1:4711/**",
                                               "http://localhost:33820/**", "http://127.0.0.1:33820/**",
                                               "https://*/**"};
  for (const auto& grant : granted_operations()) {
    for (auto operation : grant.operations) {
      GrantedCommand entry{std::nullopt, {"main"}, {}, std::nullopt};
      if (grant.plugin == "http") {
        // The entry and its lists are tied by this number, so it must be stored before the
        // increment on the next line. The four http operations get the numbers 1 to 4, each with
        // its own copy of the same lists; other operations carry no scope number.
        entry.scope = next_scope;
        tables.command_scopes[next_scope++] = webshell::ScopeLists{http_scope, {}};
      }
      tables.granted["plugin:" + std::string(grant.plugin) + "|" + std::string(operation)] = {entry};
    }
  }
  // The first list allows and the second denies. These denials apply to the whole fs plugin, not
  // to a single operation.
  tables.plugin_scopes["fs"] = webshell::ScopeLists{{}, program_owned_files()};
  // Schemes outside this list, such as "file:", match nothing and are refused.
  tables.plugin_scopes["opener"] = webshell::ScopeLists{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return tables;
}

// A null asset table is accepted here and simply stored, which lets the tests build a context
// without a front end.
webshell::Context build_context(std::shared_ptr<const webshell::AssetTable> assets) {
  webshell::Context context;
  context.product_name = "Halvane";
  context.version = "2.0.15";
  context.identifier = "com.halvane.app";

  webshell::WindowConfig main;
  main.label = "main";
  main.url = "halvane-app://localhost/";
  main.title = "Halvane";
  main.width = 400.0;
  main.height = 700.0;
  // The minimum equals the starting size, and resizing is off as well, so the window stays at 400
  // by 700.
  main.min_size = webshell::Size{400, 700};
  main.resizable = false;
  main.decorations = false;
  main.transparent = true;
  main.shadow = false;
  main.visible = true;
  main.focus = true;
  main.zoom_hotkeys = false;
  main.drag_drop = true;
  context.windows = {main};

  // The pieces join with nothing between them, so the blank that ends a piece must stay or two
  // sources would run together. The context test pins the length at 401 characters. connect-src
  // admits any port on localhost, which is wider than the http plugin's two ports.
  context.content_security_policy =
      "default-src 'self' halvane-app://localhost; script-src 'self' halvane-app://localhost; style-src 'self' "
      "halvane-app://localhost 'unsafe-inline'; img-src 'self' halvane-app://localhost data: blob: https:; "
      "connect-src 'self' halvane-app://localhost https: http://localhost:* http://127.0.0.1:* wss: ws:; font-src "
      "'self' halvane-app://localhost data:; media-src 'self' halvane-app://localhost blob: data:";
  // This origin also appears in the window's URL and in the policy above; the three have to change
  // together, since calls from a page of another origin are refused.
  context.app_origin = "halvane-app://localhost";
  context.command_windows = {"main"};
  context.user_agent = std::string(kWindowsUserAgent);

  context.plugin_settings = Json::object();
  context.plugin_settings["deep-link"] = Json{{"desktop", {{"schemes", {"hvpn", "halvane"}}}}};
  // Packages are refused until the release process sets its minisign key here. The update host's
  // address is HALVANE_UPDATE_ENDPOINT when set (the same placeholders), else the product's.
  const char* update_endpoint = std::getenv("HALVANE_UPDATE_ENDPOINT");
  // An empty variable counts as unset, and the null test comes first because getenv returns null
  // for a missing name.
  context.plugin_settings["updater"] =
      Json{{"endpoints", {update_endpoint != nullptr && *update_endpoint != '\0'
                              ? std::string(update_endpoint)
                              : std::string("https://update.halvane.app/releases/{{target}}/{{arch}}/{{current_version}}")}},
           {"pubkey", ""}};

  context.permissions = permission_tables();
  context.default_icon = default_icon();
  context.assets = std::move(assets);
  return context;
}

namespace {
// Lives on the stack of run_context_thread. The new thread writes it and the creator reads it only
// after the join, so it needs no lock.
struct ContextJob {
  std::shared_ptr<const webshell::AssetTable> assets;
  std::optional<webshell::Context> result;
  bool failed = false;
};

void* context_thread_body(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    // The assets move on into the context, which leaves the job's own pointer null.
    job->result = build_context(std::move(job->assets));
  } catch (const std::exception&) {
    // An exception that left a pthread start routine would terminate the process, so the failure
    // is recorded for the waiting thread to report.
    job->failed = true;
  }
  return nullptr;
}
}  // namespace

webshell::Context run_context_thread(std::shared_ptr<const webshell::AssetTable> assets) {
  ContextJob job{std::move(assets), std::nullopt, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The stack size has to be set before pthread_create reads the attributes; once the thread
  // exists they can be destroyed.
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, context_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_setname_np(thread, "generate-context");
  // The join keeps the job alive for as long as the thread uses it and makes the thread's writes
  // visible here.
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    std::fprintf(stderr, "the generated context panicked during its creation\n");
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace halvane::gui
