/*
 * Drives GTK windows that each hold one WebKit page and links them to the framework's sink.
 * create() ties the backend to the calling thread, run() stores the sink and enters the loop, and
 * the signal handlers then report closing, focus, page messages, navigation and scheme requests to
 * that sink. Calls from the framework name a window by its label, which is looked up to find the
 * GtkWindowRecord whose widgets they act on. Only the posting queue has a lock; the window map and
 * the records have none, so window methods belong on the main thread, which other threads reach
 * through post(). The size and position methods speak physical pixels, while GTK, the records and
 * create_window use logical ones.
 */
#include "webshell/gtk/gtk_backend.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "webshell/gtk/page_channel.hpp"
#include "webshell/gtk/impl.hpp"

namespace halvane::webshell {

namespace {
constexpr std::string_view kLog = "webshell::gtk";
// Accepts null because some objects are made late: the web context, for one, does not exist until
// the first window is created.
template <class T>
void unref(T* object) {
  if (object != nullptr) g_object_unref(object);
}

// Physical pixels per logical pixel, a whole number in GTK. It can differ between monitors, so
// callers read it for each operation and do not store it.
int scale_of(GtkWindowRecord& record) { return gtk_widget_get_scale_factor(GTK_WIDGET(record.window)); }

// Rounds to the nearest logical pixel, halves away from zero: 801 at scale 2 is 400.5 and becomes
// 401, and -3 becomes -2. The division is done in double, since an integer one would cut the
// fraction off first.
int to_logical(int physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

// ---- the posting queue ----

void drain(GtkBackend::Impl& impl, bool GtkBackend::Impl::*scheduled) {
  // Both idle sources empty the same queue, so posted work keeps its order whichever fires first,
  // and the other may then find nothing to do. If the main thread posts A and another thread then
  // posts B, the prompt drain runs A and B, and the later idle drain runs an empty batch.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(impl.queue_mutex);
    // Cleared under the same lock that takes the batch: a post that comes after the swap sees
    // false and schedules a new drain, so its work cannot be left waiting in the queue.
    impl.*scheduled = false;
    batch.swap(impl.queue);
  }
  // Runs without the lock, because a function may call post(), which takes the same mutex. What it
  // posts lands in the next batch, so this loop ends even when a task posts itself again.
  for (auto& fn : batch) fn();
}

gboolean drain_idle(gpointer data) {
  drain(*static_cast<GtkBackend::Impl*>(data), &GtkBackend::Impl::idle_drain_scheduled);
  return G_SOURCE_REMOVE;
}

gboolean drain_prompt(gpointer data) {
  drain(*static_cast<GtkBackend::Impl*>(data), &GtkBackend::Impl::prompt_drain_scheduled);
  return G_SOURCE_REMOVE;
}

// ---- window signals ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  // The framework decides: it destroys the window through destroy_window unless prevented.
  record->impl->sink->close_requested(std::string(record->label));
  // TRUE stops GTK's default handling, which would destroy the window by itself.
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  GtkBackend::Impl* impl = record->impl;
  // The label is copied because erasing the map entry frees the record that holds it; after the
  // erase `record` must not be used. The entry goes before the sink is told, so a lookup made from
  // window_destroyed no longer finds the window.
  std::string label = record->label;
  // Destroyed by someone other than destroy_window: forget it, then tell the framework.
  impl->windows.erase(label);
  impl->sink->window_destroyed(label);
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  record->impl->sink->focus_changed(record->label, gtk_window_is_active(GTK_WINDOW(window)) != FALSE);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  // The window manager changes these states on its own too, so the event is the source for
  // is_minimized and is_fullscreen. FALSE lets other handlers see the event.
  record->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  record->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_page_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  // Kept for start_dragging, which runs later, when the press event itself is gone. The
  // coordinates are relative to the screen's root, as gtk_window_begin_move_drag expects them.
  // Returning FALSE passes the press on to the page.
  record->press_button = event->button;
  record->press_x = event->x_root;
  record->press_y = event->y_root;
  record->press_time = event->time;
  return FALSE;
}

// ---- page signals ----

// A text the page's bridge sent through the page channel, with the origin of the page the view
// shows.
gboolean on_program_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  // FALSE leaves messages with other names to further handlers; TRUE below marks a message as
  // dealt with, even when it is ignored for its type.
  if (std::string_view(webkit_user_message_get_name(message)) != page_channel::kPostMessage) return FALSE;
  auto* record = static_cast<GtkWindowRecord*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The type is checked first because g_variant_get_string requires a string value.
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_channel::kPostType))) {
    log::warn(kLog, "Ignored a message of the page bridge in {} that is not text", record->label);
    return TRUE;
  }
  // The origin comes from the view and not from the message, so the page cannot choose what the
  // sink is told. A view without a URI is reported with the origin of an empty string.
  const gchar* uri = webkit_web_view_get_uri(view);
  record->impl->sink->page_message(record->label, url_origin(uri != nullptr ? uri : ""),
                                   g_variant_get_string(parameters, nullptr));
  return TRUE;
}

// Each web process loads the page channel's module with the app origins of the windows made so
// far; a window's origin is known before its page starts a process.
void on_initialize_web_process(WebKitWebContext* context, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  // WebKit emits this signal before it starts a web process, so the folder and the list take
  // effect for that process. Origins added later reach only the processes started after them.
  webkit_web_context_set_web_extensions_directory(context, impl->page_channel_folder.c_str());
  GVariantBuilder origins;
  g_variant_builder_init(&origins, G_VARIANT_TYPE(page_channel::kOriginsType));
  for (const auto& origin : impl->app_origins) g_variant_builder_add(&origins, "s", origin.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&origins));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Other decisions, such as those about a response, are left to WebKit's default by returning
  // FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* record = static_cast<GtkWindowRecord*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a link the user clicked counts as a link to follow; frames loading, scripts setting the
  // location and redirects do not.
  const bool followed_link = webkit_navigation_action_is_user_gesture(action) &&
                             webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // The sink is asked about new-window requests as well, although they are ignored below whatever
  // it answers: this call is where it can open the link elsewhere.
  bool allowed = record->impl->sink->navigation_requested(record->label, uri != nullptr ? uri : "", followed_link);
  // A page never opens windows of its own: the framework has sent other sites outside already.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // g_bytes_new copies the body, so WebKit can go on reading the stream after `response` is gone.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  // The null reason phrase leaves the wording to the status code.
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  // WebKit takes the content type through a setter of its own, so it is set in addition to the
  // header list. Without such a header no type is set.
  if (std::string type = response.header("content-type"); !type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer, type.c_str());
  }
  // Appending keeps repeated names: two headers of the same name both reach the page. The answer
  // takes ownership of the list, which is why it is not freed here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  unref(answer);
  unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  // Stays empty when the view belongs to no window in the map, for instance one that was destroyed
  // while its request was on the way.
  std::string label;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  for (const auto& [name, record] : impl->windows) {
    if (record->view == view) label = name;
  }
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  SchemeRequest asked{webkit_uri_scheme_request_get_uri(request), method != nullptr ? method : "GET", label};
  // The request stays referenced until its answer is back on the main thread. An answer that
  // arrives after the loop ended is dropped with its reference: the web process is gone by then.
  g_object_ref(request);
  // The responder may be called on whichever thread produced the answer, but the WebKit request is
  // finished on the main one. There it finishes at once; from elsewhere it goes through the queue.
  // The closure holds the implementation as a plain pointer, so an answer needs the backend to be
  // alive.
  impl->sink->scheme_request(std::move(asked), SchemeResponder([impl, request](SchemeResponse response) {
                               auto finish = [request, response = std::move(response)] {
                                 finish_scheme_request(request, response);
                                 g_object_unref(request);
                               };
                               if (std::this_thread::get_id() == impl->main) {
                                 finish();
                               } else {
                                 impl->post(std::move(finish));
                               }
                             }));
}

// The engine's settings for every page: the product's user agent, no developer tools, no
// page-opened windows, and rendering without GPU compositing, which a software display (and
// this window of a few hundred pixels) does faster and in less memory.
WebKitSettings* page_settings(const PageSetup& page) {
  // The caller owns the returned object and drops its reference once the view holds one. An empty
  // user agent keeps WebKit's own.
  WebKitSettings* settings = webkit_settings_new();
  if (!page.user_agent.empty()) webkit_settings_set_user_agent(settings, page.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  return settings;
}

void apply_geometry(GtkWindowRecord& record, Size logical_size) {
  GdkGeometry hints{};
  // The flags name which hints count. With neither limit set they stay 0, which lifts limits set
  // by an earlier call. Both limits are passed together because each call replaces the earlier
  // hints.
  int flags = 0;
  if (record.min_size) {
    hints.min_width = record.min_size->width;
    hints.min_height = record.min_size->height;
    flags |= GDK_HINT_MIN_SIZE;
  }
  if (record.max_size) {
    hints.max_width = record.max_size->width;
    hints.max_height = record.max_size->height;
    flags |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(record.window, nullptr, &hints, static_cast<GdkWindowHints>(flags));
  // A window that the user cannot resize takes the size of its page; one that can starts there.
  if (record.resizable) {
    // -1 withdraws a size request left from when the window was fixed; otherwise the user could
    // not make the window smaller than that. gtk_window_resize takes only positive sizes, hence
    // the floor of 1.
    gtk_widget_set_size_request(GTK_WIDGET(record.view), -1, -1);
    gtk_window_resize(record.window, std::max(1, logical_size.width), std::max(1, logical_size.height));
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(record.view), logical_size.width, logical_size.height);
  }
}

Size logical_size_of(GtkWindowRecord& record) {
  int width = 0, height = 0;
  gtk_window_get_size(record.window, &width, &height);
  return Size{width, height};
}

// ---- automation ----

WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
  // Hands the driver the view of the first window created instead of opening a new one. A null
  // return means there is no page to give.
  auto* impl = static_cast<GtkBackend::Impl*>(data);
  auto found = impl->windows.find(impl->first_window);
  if (found == impl->windows.end()) {
    log::warn(kLog, "A WebDriver session asked for a page before the first window exists");
    return nullptr;
  }
  return found->second->view;
}

// The driver closes its browsing context when its session ends: the window goes as a closed
// browser window would.
void on_automation_close(WebKitWebView*, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  // The handlers are still connected here, so this goes through on_destroy, which removes the
  // record and tells the sink; destroy_window, in contrast, disconnects them first.
  gtk_widget_destroy(GTK_WIDGET(record->window));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  log::info(kLog, "A WebDriver session drives the program");
  // The signal is connected for each session, with the implementation as its data, so that the
  // handler can look up the first window.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), data);
}

}  // namespace

// Needs both signs: a non-empty WEBKIT_INSPECTOR_SERVER in the environment and the exact argument
// --automation. Either alone leaves automation off.
bool automation_requested(std::span<const std::string> args) {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (server == nullptr || *server == '\0') return false;
  return std::ranges::find(args, std::string_view("--automation")) != args.end();
}

// ---- the shared state ----

Result<GtkWindowRecord*> GtkBackend::Impl::window(std::string_view label) {
  // The pointer returned below is borrowed from the map and ends with the map entry, so it must
  // not be kept across anything that can destroy the window.
  auto found = windows.find(label);
  if (found == windows.end()) return fail("no such window: " + std::string(label));
  return found->second.get();
}

// ---- the loop ----

GtkBackend::GtkBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Handlers are disconnected before each window is destroyed: on_destroy would erase from the map
// during this loop and call the sink. run() has already released the trays when the loop ended;
// the call here also covers a backend that never ran. The web context goes last, after the windows
// whose views use it.
GtkBackend::~GtkBackend() {
  impl_->release_trays();
  for (auto& [label, record] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(record->window, record.get());
    gtk_widget_destroy(GTK_WIDGET(record->window));
  }
  impl_->windows.clear();
  unref(impl_->web_context);
}

Result<std::unique_ptr<GtkBackend>> GtkBackend::create(GtkBackendOptions options) {
  // The checking variant returns on failure, where gtk_init would end the process, so the caller
  // gets an error that names the display.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("Failed to open the display ") +
                (display != nullptr ? display : "(DISPLAY is not set)"));
  }
  auto impl = std::make_unique<Impl>();
  // The thread that calls create() becomes the main thread for good: post() and on_main_thread()
  // compare with it, so run() must be called on the same one.
  impl->main = std::this_thread::get_id();
  impl->automation = options.automation;
  return std::unique_ptr<GtkBackend>(new GtkBackend(std::move(impl)));
}

void GtkBackend::run(BackendSink& sink) {
  // Set before the loop starts, because the handlers call through this pointer without checking
  // it. The sink must outlive the loop.
  impl_->sink = &sink;
  // ready() may quit the loop at once, so it runs from inside the loop.
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->sink->ready();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
  gtk_main();
  // The leftover functions are moved out under the lock but destroyed when run() returns, outside
  // it, since destroying them can run foreign code. This is what frees a thread waiting in
  // Core::on_main: the dropped task breaks its promise. Setting `stopped` under the same lock
  // ensures that nothing joins the queue afterwards.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->stopped = true;
    dropped.swap(impl_->queue);
  }
  impl_->release_trays();
}

void GtkBackend::quit() {
  // gtk_main_quit is valid only inside a running loop, so a call before or after it does nothing.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::Impl::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex);
  // Once the loop has ended, the function is dropped without running, which its owner can notice
  // only through its destruction.
  if (stopped) return;
  queue.push_back(std::move(fn));
  // Work from other threads (command replies and events for the page) runs at the default
  // priority, ahead of the redraws of a window whose page animates, so it does not wait for the
  // next frame. Work the main thread posts for later runs when the loop is idle, so a task that
  // posts itself again cannot hold back drawing and layout.
  if (std::this_thread::get_id() != main) {
    // One pending source is enough for many posts: three quick posts from a worker schedule one
    // drain, which runs all three. Each priority has its own flag, so a waiting idle drain does
    // not hold back prompt work.
    if (!prompt_drain_scheduled) {
      prompt_drain_scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, drain_prompt, this, nullptr);
    }
  } else if (!idle_drain_scheduled) {
    idle_drain_scheduled = true;
    g_idle_add(drain_idle, this);
  }
}

void GtkBackend::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == impl_->main; }

// ---- windows ----

Status GtkBackend::create_window(const WindowConfig& config, const PageSetup& page) {
  // Checked before anything is created: emplace at the end would keep the old entry and free the
  // new record, while the signal handlers still pointed to it.
  if (impl_->windows.contains(config.label))
    return fail("a window labelled " + config.label + " exists already");
  // The context is made with the first window and shared by the later ones. The module check comes
  // before the assignment, so after a failure the context is still null and the next call tries
  // again from the start.
  if (impl_->web_context == nullptr) {
    std::filesystem::path folder = paths::executable_dir() / page_channel::kModuleFolder;
    std::error_code missing;
    if (!std::filesystem::is_regular_file(folder / page_channel::kModuleFile, missing))
      return fail("the page channel's module is missing: " + (folder / page_channel::kModuleFile).string());
    impl_->page_channel_folder = folder.string();
    impl_->web_context = webkit_web_context_new();
    // Connected before a view exists, so that no web process can start without the page channel's
    // module.
    g_signal_connect(impl_->web_context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_process),
                     impl_.get());
    webkit_web_context_set_cache_model(impl_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (impl_->automation) {
      webkit_web_context_set_automation_allowed(impl_->web_context, TRUE);
      g_signal_connect(impl_->web_context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
    }
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  for (const auto& scheme : page.schemes) {
    // A scheme can be registered only once per context, so the set remembers those done by earlier
    // windows.
    if (!impl_->schemes.insert(scheme).second) continue;
    webkit_web_context_register_uri_scheme(impl_->web_context, scheme.c_str(), on_scheme_request, impl_.get(),
                                           nullptr);
    // Secure keeps pages of the scheme from being treated as insecure content; CORS-enabled lets
    // pages make cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  auto record = std::make_unique<GtkWindowRecord>();
  // The signal handlers below get the record's address. Moving the unique_ptr into the map later
  // does not change it, so the address stays valid as long as the entry does.
  record->impl = impl_.get();
  record->label = config.label;
  record->resizable = config.resizable;
  record->min_size = config.min_size;
  record->max_size = config.max_size;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The script needs both a text and an origin to be limited to; with either one empty, no script
  // is added and no origin is registered.
  if (!page.init_script.empty() && !page.app_origin.empty()) {
    impl_->app_origins.insert(page.app_origin);
    std::string pattern = page.app_origin + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    // Injected before the page's own scripts run, so they can rely on it, and only in the top
    // frame, so embedded frames go without it.
    WebKitUserScript* script =
        webkit_user_script_new(page.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = page_settings(page);
  // The context, the content manager and the automation mark are fixed when the view is built,
  // hence g_object_new with properties. on_automation_web_view may hand out only a view carrying
  // that mark. The view keeps its own references, so the local ones are dropped next.
  record->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                   "user-content-manager", content, "settings", settings,
                                   "is-controlled-by-automation", impl_->automation ? TRUE : FALSE, nullptr));
  unref(settings);
  unref(content);
  g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), record.get());
  g_signal_connect(record->view, "user-message-received", G_CALLBACK(on_program_message), record.get());
  g_signal_connect(record->view, "button-press-event", G_CALLBACK(on_page_press), record.get());
  if (impl_->automation) g_signal_connect(record->view, "close", G_CALLBACK(on_automation_close), record.get());

  record->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(record->window, config.title.c_str());
  gtk_window_set_decorated(record->window, config.decorations);
  gtk_window_set_resizable(record->window, config.resizable);
  gtk_window_set_skip_taskbar_hint(record->window, config.skip_taskbar);
  gtk_window_set_focus_on_map(record->window, config.focus);
  if (config.transparent) {
    // Only a compositing screen can show what lies behind; elsewhere the page paints over black.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(record->window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
        visual != nullptr && gdk_screen_is_composited(screen)) {
      // The visual has to be set before the window is realized, and a window's visual cannot
      // change afterwards. app_paintable also serves as the mark of a transparent window, which
      // set_background_color reads.
      gtk_widget_set_visual(GTK_WIDGET(record->window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(record->window), TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(record->view, &clear);
    }
  }
  gtk_container_add(GTK_CONTAINER(record->window), GTK_WIDGET(record->view));
  apply_geometry(*record, Size{static_cast<int>(std::lround(config.width)),
                               static_cast<int>(std::lround(config.height))});

  g_signal_connect(record->window, "delete-event", G_CALLBACK(on_delete), record.get());
  g_signal_connect(record->window, "destroy", G_CALLBACK(on_destroy), record.get());
  g_signal_connect(record->window, "notify::is-active", G_CALLBACK(on_active_changed), record.get());
  g_signal_connect(record->window, "window-state-event", G_CALLBACK(on_window_state), record.get());

  // Showing a window does not show its children, so the view is shown here, even for a window that
  // stays hidden for now.
  gtk_widget_show(GTK_WIDGET(record->view));
  // Loading goes on asynchronously, so the record is in the map by the time the loop delivers the
  // first scheme request and looks for its window.
  webkit_web_view_load_uri(record->view, config.url.c_str());
  // Taken out now because `record` is empty once it has moved into the map.
  GtkWindow* window = record->window;
  if (impl_->first_window.empty()) impl_->first_window = config.label;
  impl_->windows.emplace(config.label, std::move(record));
  // A window that is not visible still loads its page and waits for show() or focus(). Presenting
  // also asks for the focus, while plain showing leaves that to focus_on_map.
  if (config.visible) {
    if (config.focus) {
      gtk_window_present(window);
    } else {
      gtk_widget_show(GTK_WIDGET(window));
    }
  }
  return {};
}

Status GtkBackend::destroy_window(std::string_view label) {
  auto found = impl_->windows.find(label);
  // An unknown label counts as success, so destroying a window twice is harmless to the caller.
  if (found == impl_->windows.end()) return {};
  // The record leaves the map first but lives until this function returns, since the disconnect
  // calls need its address. With the handlers gone, on_destroy does not run, so the sink gets no
  // window_destroyed for a window it closed through this method.
  std::unique_ptr<GtkWindowRecord> record = std::move(found->second);
  impl_->windows.erase(found);
  g_signal_handlers_disconnect_by_data(record->window, record.get());
  g_signal_handlers_disconnect_by_data(record->view, record.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(record->view), record.get());
  gtk_widget_destroy(GTK_WIDGET(record->window));
  return {};
}

namespace {
// Runs `fn` on the window labelled `label`; "no such window" when there is none.
template <class T, class F>
Result<T> with_window(GtkBackend::Impl& impl, std::string_view label, F fn) {
  // Runs `fn` at once on the calling thread, which is why the callers' lambdas may capture
  // references and string views.
  auto found = impl.window(label);
  if (!found) return std::unexpected(found.error());
  // A void operation reports success once it has run; whatever GTK or the window manager makes of
  // the request later is not reflected in the result.
  if constexpr (std::is_void_v<T>) {
    fn(**found);
    return {};
  } else {
    return fn(**found);
  }
}
}  // namespace

Status GtkBackend::show(std::string_view label) {
  return with_window<void>(*impl_, label, [](GtkWindowRecord& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

Status GtkBackend::hide(std::string_view label) {
  return with_window<void>(*impl_, label, [](GtkWindowRecord& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

Status GtkBackend::focus(std::string_view label) {
  return with_window<void>(*impl_, label, [](GtkWindowRecord& w) { gtk_window_present(w.window); });
}

Status GtkBackend::minimize(std::string_view label) {
  return with_window<void>(*impl_, label, [](GtkWindowRecord& w) { gtk_window_iconify(w.window); });
}

Status GtkBackend::unminimize(std::string_view label) {
  return with_window<void>(*impl_, label, [](GtkWindowRecord& w) { gtk_window_deiconify(w.window); });
}

Status GtkBackend::set_skip_taskbar(std::string_view label, bool skip) {
  return with_window<void>(*impl_, label,
                           [skip](GtkWindowRecord& w) { gtk_window_set_skip_taskbar_hint(w.window, skip); });
}

Status GtkBackend::set_decorations(std::string_view label, bool decorations) {
  return with_window<void>(
      *impl_, label, [decorations](GtkWindowRecord& w) { gtk_window_set_decorated(w.window, decorations); });
}

Status GtkBackend::set_resizable(std::string_view label, bool resizable) {
  return with_window<void>(*impl_, label, [resizable](GtkWindowRecord& w) {
    // Read before the switch, because changing whether the window is resizable can change its
    // size. apply_geometry then restores that size by the means that fits the new mode: the
    // window's own size or the view's size request.
    Size size = logical_size_of(w);
    w.resizable = resizable;
    gtk_window_set_resizable(w.window, resizable);
    apply_geometry(w, size);
  });
}

Status GtkBackend::set_size(std::string_view label, Size size) {
  return with_window<void>(*impl_, label, [size](GtkWindowRecord& w) {
    int scale = scale_of(w);
    // At scale 2 a request for 1600 by 900 physical pixels becomes 800 by 450 logical ones.
    apply_geometry(w, Size{to_logical(size.width, scale), to_logical(size.height, scale)});
  });
}

Status GtkBackend::set_min_size(std::string_view label, std::optional<Size> size) {
  return with_window<void>(*impl_, label, [size](GtkWindowRecord& w) {
    int scale = scale_of(w);
    // No value removes the limit. The record keeps the logical size, as create_window does,
    // because apply_geometry passes it to GTK unchanged.
    w.min_size = size ? std::optional(Size{to_logical(size->width, scale), to_logical(size->height, scale)})
                      : std::nullopt;
    apply_geometry(w, logical_size_of(w));
  });
}

Status GtkBackend::set_max_size(std::string_view label, std::optional<Size> size) {
  return with_window<void>(*impl_, label, [size](GtkWindowRecord& w) {
    int scale = scale_of(w);
    w.max_size = size ? std::optional(Size{to_logical(size->width, scale), to_logical(size->height, scale)})
                      : std::nullopt;
    // Applies the new limit at the window's present size, so a call that only loosens it leaves
    // the size alone.
    apply_geometry(w, logical_size_of(w));
  });
}

Status GtkBackend::set_position(std::string_view label, Position position) {
  return with_window<void>(*impl_, label, [position](GtkWindowRecord& w) {
    int scale = scale_of(w);
    // The rounding shows when the position is read back: x = 101 at scale 2 moves to 51, which
    // outer_position reports as 102.
    gtk_window_move(w.window, to_logical(position.x, scale), to_logical(position.y, scale));
  });
}

Status GtkBackend::center(std::string_view label) {
  return with_window<void>(*impl_, label, [](GtkWindowRecord& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    // The primary monitor is only the fallback for a window that has no native window yet;
    // otherwise the monitor it is on counts. With neither known, the window stays where it is and
    // the call still succeeds.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window)); native != nullptr)
      monitor = gdk_display_get_monitor_at_window(display, native);
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    // All values are logical, so no scale is applied. In a work area that starts at x = 0 and is
    // 1920 wide, a window 800 wide goes to (1920 - 800) / 2 = 560. The work area leaves out panels
    // and docks, and its origin is not 0 on every monitor.
    gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

Status GtkBackend::set_always_on_top(std::string_view label, bool on_top) {
  return with_window<void>(*impl_, label, [on_top](GtkWindowRecord& w) { gtk_window_set_keep_above(w.window, on_top); });
}

Status GtkBackend::set_background_color(std::string_view label, Rgba colour) {
  return with_window<void>(*impl_, label, [colour](GtkWindowRecord& w) {
    // A transparent window paints itself over an RGBA visual: what lies behind it stays visible.
    if (gtk_widget_get_app_paintable(GTK_WIDGET(w.window))) return;
    // The window shows its CSS background until the web view has a first frame, and the web view
    // shows its own background until the page paints.
    const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
    webkit_web_view_set_background_color(w.view, &rgba);
    // The provider is made once and reloaded on later calls, so style rules do not pile up. After
    // the unref the window's style context holds the only reference, and the record's pointer is
    // valid as long as the window.
    if (w.background == nullptr) {
      w.background = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)),
                                     GTK_STYLE_PROVIDER(w.background), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(w.background);
    }
    // The opacity is written with a dot whatever the locale.
    gchar opacity[G_ASCII_DTOSTR_BUF_SIZE];
    // Three decimals are enough to tell the 256 alpha steps apart: 128 gives 128 / 255 = 0.502. A
    // decimal comma would make the CSS invalid.
    g_ascii_formatd(opacity, sizeof opacity, "%.3f", colour.alpha / 255.0);
    gchar* css = g_strdup_printf("window { background-color: rgba(%u, %u, %u, %s); }", colour.red, colour.green,
                                 colour.blue, opacity);
    gtk_css_provider_load_from_data(w.background, css, -1, nullptr);
    g_free(css);
  });
}

Status GtkBackend::eval(std::string_view label, std::string_view script) {
  return with_window<void>(*impl_, label, [script](GtkWindowRecord& w) {
    // The length is passed along, so the script needs no terminating zero. No callback is given:
    // the script's result and its errors do not come back, and success means only that it was
    // handed over.
    webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Status GtkBackend::start_dragging(std::string_view label) {
  return with_window<void>(*impl_, label, [](GtkWindowRecord& w) {
    // The window manager takes over the drag and needs the button, place and time of the press
    // that began it; on_page_press recorded these.
    if (w.press_button != 0) {
      gtk_window_begin_move_drag(w.window, static_cast<gint>(w.press_button), static_cast<gint>(w.press_x),
                                 static_cast<gint>(w.press_y), w.press_time);
      return;
    }
    // No press seen in the page: start from where the pointer is now.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w.window)));
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    // Button 1 is assumed for a drag without a recorded press, and GDK_CURRENT_TIME stands in for
    // its time.
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  });
}

Status GtkBackend::navigate(std::string_view label, std::string_view url) {
  return with_window<void>(*impl_, label, [url](GtkWindowRecord& w) {
    // Copied into a string because WebKit needs a terminating zero, which a string_view does not
    // promise.
    webkit_web_view_load_uri(w.view, std::string(url).c_str());
  });
}

Result<bool> GtkBackend::is_visible(std::string_view label) {
  return with_window<bool>(*impl_, label, [](GtkWindowRecord& w) {
    return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE;
  });
}

Result<bool> GtkBackend::is_minimized(std::string_view label) {
  // Answers from the last state event, so right after minimize() it can still give the old value.
  return with_window<bool>(*impl_, label, [](GtkWindowRecord& w) { return w.minimized; });
}

Result<bool> GtkBackend::is_maximized(std::string_view label) {
  return with_window<bool>(*impl_, label,
                           [](GtkWindowRecord& w) { return gtk_window_is_maximized(w.window) != FALSE; });
}

Result<Size> GtkBackend::outer_size(std::string_view label) {
  return with_window<Size>(*impl_, label, [](GtkWindowRecord& w) {
    int scale = scale_of(w);
    Size size = logical_size_of(w);
    // A window of 800 by 600 logical pixels at scale 2 is reported as 1600 by 1200.
    return Size{size.width * scale, size.height * scale};
  });
}

Result<Position> GtkBackend::outer_position(std::string_view label) {
  return with_window<Position>(*impl_, label, [](GtkWindowRecord& w) {
    int scale = scale_of(w);
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    return Position{x * scale, y * scale};
  });
}

Result<double> GtkBackend::scale_factor(std::string_view label) {
  return with_window<double>(*impl_, label,
                             [](GtkWindowRecord& w) { return static_cast<double>(scale_of(w)); });
}

Result<std::uintptr_t> GtkBackend::native_handle(std::string_view label) {
  auto found = impl_->window(label);
  if (!found) return std::unexpected(found.error());
  GtkWidget* widget = GTK_WIDGET((*found)->window);
  // A window that was never shown has no native window yet; realizing creates it without putting
  // it on screen.
  gtk_widget_realize(widget);
  auto id = x11_window_id(gtk_widget_get_window(widget));
  if (!id) return std::unexpected(Error("the window " + std::string(label) + " has no X11 window"));
  return *id;
}

Result<bool> GtkBackend::is_decorated(std::string_view label) {
  return with_window<bool>(*impl_, label,
                           [](GtkWindowRecord& w) { return gtk_window_get_decorated(w.window) != FALSE; });
}

Result<bool> GtkBackend::is_fullscreen(std::string_view label) {
  return with_window<bool>(*impl_, label, [](GtkWindowRecord& w) { return w.fullscreen; });
}

Status GtkBackend::set_maximized(std::string_view label, bool maximized) {
  return with_window<void>(*impl_, label, [maximized](GtkWindowRecord& w) {
    maximized ? gtk_window_maximize(w.window) : gtk_window_unmaximize(w.window);
  });
}

Status GtkBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  return with_window<void>(*impl_, label, [fullscreen](GtkWindowRecord& w) {
    fullscreen ? gtk_window_fullscreen(w.window) : gtk_window_unfullscreen(w.window);
  });
}

Status GtkBackend::deliver(std::string_view label, const PageDelivery& delivery) {
  return with_window<void>(*impl_, label, [&delivery](GtkWindowRecord& w) {
    // The payload travels as JSON text inside the message. A reply adds the call's id and whether
    // it succeeded, so the page can match it to its call; other deliveries carry the event's name
    // instead.
    std::string payload = json::dump_compact(delivery.payload);
    WebKitUserMessage* message =
        delivery.kind == PageDelivery::Kind::Reply
            ? webkit_user_message_new(page_channel::kReplyMessage,
                                      g_variant_new(page_channel::kReplyType, static_cast<guint64>(delivery.id),
                                                    delivery.ok ? TRUE : FALSE, payload.c_str()))
            : webkit_user_message_new(page_channel::kEventMessage,
                                      g_variant_new(page_channel::kEventType, delivery.event.c_str(), payload.c_str()));
    // Takes over the newly made message, so nothing is freed here. Without a callback, a page that
    // does not receive it goes unnoticed.
    webkit_web_view_send_message_to_page(w.view, message, nullptr, nullptr, nullptr);
  });
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // With no monitor connected the count is 0, and the result is an empty list and not an error.
  int count = gdk_display_get_n_monitors(display);
  // Without a primary monitor (a plain X server names none) the first one stands in for it.
  if (primary == nullptr && count > 0) primary = gdk_display_get_monitor(display, 0);
  std::vector<Monitor> all;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    all.push_back(Monitor{Rect{{area.x * scale, area.y * scale}, {area.width * scale, area.height * scale}},
                          static_cast<double>(scale), monitor == primary});
  }
  return all;
}

}  // namespace halvane::webshell
