// The web process's half of the page channel (see page_channel.hpp). WebKit loads it into each of
// the program's web processes; it is built without the project's sanitizers, since the web
// process is WebKit's own program.

#include <webkit2/webkit-web-extension.h>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "webshell/gtk/page_channel.hpp"
#include "webshell/page_message.hpp"

namespace {

namespace channel = halvane::webshell::page_channel;
namespace page_message = halvane::webshell::page_message;

// The page's own world's context while the top frame shows a page of an app origin.
constexpr const char* kPageContextKey = "webshell-page-context";

// What the relay does in the bridge's world; called with the function that sends a text.
constexpr const char* kRelayScript = R"js((function (send) {
  'use strict';
  document.addEventListener('__webshell_post', function (event) {
    if (typeof event.detail === 'string') send(event.detail);
  }, true);
}))js";

// Set once at the process's start, read on the web process's main thread only.
std::set<std::string>* app_origins = nullptr;
WebKitScriptWorld* bridge_world = nullptr;

void forget_exception(JSCContext* context) {
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
}

// Calls `__WEBSHELL_IPC__[method](...arguments)` in the page and releases the arguments.
void call_bridge(JSCContext* context, const char* method, std::initializer_list<JSCValue*> arguments) {
  JSCValue* ipc = jsc_context_get_value(context, "__WEBSHELL_IPC__");
  if (jsc_value_is_object(ipc)) {
    JSCValue* done = jsc_value_object_invoke_methodv(ipc, method, static_cast<guint>(arguments.size()),
                                                     const_cast<JSCValue**>(arguments.begin()));
    forget_exception(context);
    if (done != nullptr) g_object_unref(done);
  }
  g_object_unref(ipc);
  for (JSCValue* argument : arguments) g_object_unref(argument);
}

// A message over the bound stays in the web process: the call it names first is rejected in the
// page, saying so.
void refuse_in_page(WebKitWebPage* page, std::string_view text) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kPageContextKey));
  auto id = page_message::leading_call_id(text);
  if (context == nullptr || !id) return;
  const std::string reason = page_message::too_large(text.size());
  call_bridge(context, "reply",
              {jsc_value_new_number(context, static_cast<double>(*id)), jsc_value_new_boolean(context, FALSE),
               jsc_value_new_string(context, reason.c_str())});
}

void send_to_program(const char* text, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  const std::string_view message_text(text);
  if (message_text.size() > page_message::kMaxBytes) return refuse_in_page(page, message_text);
  WebKitUserMessage* message = webkit_user_message_new(channel::kPostMessage, g_variant_new_string(text));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void install_relay(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, bridge_world);
  // The page outlives every script of its frames, so the function holds it without a reference.
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(send_to_program), page, nullptr,
                                          G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* relay = jsc_context_evaluate(context, kRelayScript, -1);
  JSCValue* done = jsc_value_function_call(relay, JSC_TYPE_VALUE, send, G_TYPE_NONE);
  forget_exception(context);
  g_object_unref(done);
  g_object_unref(relay);
  g_object_unref(send);
  g_object_unref(context);
}

// A new document in a frame: the top frame of an app page gets the relay, and the page keeps its
// world's context for the program's replies and events; any other top-frame document drops it.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const gchar* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !app_origins->contains(halvane::webshell::url_origin(uri))) {
    g_object_set_data(G_OBJECT(page), kPageContextKey, nullptr);
    return;
  }
  install_relay(page, frame);
  g_object_set_data_full(G_OBJECT(page), kPageContextKey, webkit_frame_get_js_context_for_script_world(frame, world),
                         g_object_unref);
}

// The payload as a value of the page; a text saying so when it is not JSON (`readable` false).
JSCValue* payload_value(JSCContext* context, const char* json, bool& readable) {
  JSCValue* payload = jsc_value_new_from_json(context, json);
  readable = payload != nullptr && jsc_context_get_exception(context) == nullptr;
  if (readable) return payload;
  forget_exception(context);
  if (payload != nullptr) g_object_unref(payload);
  return jsc_value_new_string(context, "The program's answer is not JSON");
}

gboolean on_program_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const std::string name = webkit_user_message_get_name(message);
  if (name != channel::kReplyMessage && name != channel::kEventMessage) return FALSE;
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kPageContextKey));
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (context == nullptr || parameters == nullptr) return TRUE;
  bool readable = true;
  if (name == channel::kReplyMessage && g_variant_is_of_type(parameters, G_VARIANT_TYPE(channel::kReplyType))) {
    guint64 id = 0;
    gboolean ok = FALSE;
    const char* json = nullptr;
    g_variant_get(parameters, "(tb&s)", &id, &ok, &json);
    JSCValue* payload = payload_value(context, json, readable);
    // A reply that cannot be read still settles its call, as a rejection.
    call_bridge(context, "reply",
                {jsc_value_new_number(context, static_cast<double>(id)),
                 jsc_value_new_boolean(context, ok && readable), payload});
  } else if (name == channel::kEventMessage && g_variant_is_of_type(parameters, G_VARIANT_TYPE(channel::kEventType))) {
    const char* event = nullptr;
    const char* json = nullptr;
    g_variant_get(parameters, "(&s&s)", &event, &json);
    call_bridge(context, "event", {jsc_value_new_string(context, event), payload_value(context, json, readable)});
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_program_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                 const GVariant* data) {
  app_origins = new std::set<std::string>();
  auto* origins = const_cast<GVariant*>(data);
  if (origins != nullptr && g_variant_is_of_type(origins, G_VARIANT_TYPE(channel::kOriginsType))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, origins);
    const char* origin = nullptr;
    while (g_variant_iter_next(&iter, "&s", &origin)) app_origins->insert(origin);
  }
  bridge_world = webkit_script_world_new_with_name(channel::kBridgeWorld);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
