/*
 * Connects the pages, the program's own handlers, the plugins and the backend. Messages from a
 * page are parsed, checked for permission and routed to the built-in event and app operations, a
 * plugin or the program's invoke handler, and the answer travels back through a responder bound to
 * window and call id. Window events pass through `dispatch` to the run handler, which can prevent
 * a close or an exit that carries no code. The page listener table has no lock here: it is touched
 * in backend callbacks or in work sent through on_main.
 */
#include "webshell/core.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "webshell/page_message.hpp"
#include "webshell/version.hpp"

namespace halvane::webshell::detail {

namespace {
constexpr std::string_view kLog = "webshell::core";
constexpr std::string_view kPluginPrefix = "plugin:";

// An empty name fails, and so does any byte outside the listed ASCII ranges, such as a space, a
// dot or part of a UTF-8 sequence.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

bool is_app_page(const Context& context, std::string_view url) {
  std::string_view origin = context.app_origin;
  if (!url.starts_with(origin)) return false;
  std::string_view rest = url.substr(origin.size());
  // A bare prefix match is not enough: after an origin ending in `localhost`, text going on with
  // `.example` or `:81` belongs to another origin. The configured origin must have no trailing
  // slash, or its own pages would fail here.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::optional<std::string> decode_base64(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    // `TQ==` puts in 19 and 16, so buffer is 19 * 64 + 16 = 1232 with 12 bits; shifting right by 4
    // gives 77, `M`. The 4 bits left over are dropped, and older bits that shift out of the top
    // have already been written.
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}
}  // namespace

// Runs the program's listeners on the calling thread, then delivers to those listed windows whose
// page listens for the event. Only an invalid name is returned as a failure; a failed delivery is
// logged and the next window still gets its turn.
Status Core::emit_to(const std::vector<std::string>& labels, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
  }
  std::vector<std::function<void(const Json&)>> own;
  {
    // The handlers are copied under the lock and called after it is released, so a handler may
    // itself change the listeners.
    std::lock_guard lock(listener_mutex);
    if (auto found = listeners.find(event); found != listeners.end()) own = found->second;
  }
  for (const auto& handler : own) handler(payload);
  auto self = shared_from_this();
  auto delivered = on_main<void>([self, labels, name = std::string(event), payload]() -> Status {
    for (const auto& label : labels) {
      auto found = self->page_listeners.find(label);
      if (found == self->page_listeners.end() || !found->second.contains(name)) continue;
      PageDelivery delivery{PageDelivery::Kind::Event, 0, true, name, payload};
      if (auto status = self->backend->deliver(label, delivery); !status) {
        log::warn(kLog, "Failed to deliver event {} to {}: {}", name, label, status.error().to_string());
      }
    }
    return {};
  });
  // Pages of an ended loop are gone; the program's own listeners have been served.
  (void)delivered;
  return {};
}

void Core::dispatch(RunEvent& event) {
  if (run_handler) run_handler(handle(), event);
}

void Core::run_exit_hooks() {
  if (exit_hooks_ran) return;
  // Set before the hooks run, so a plugin that asks for an exit from its hook does not start them
  // again.
  exit_hooks_ran = true;
  AppHandle app = handle();
  for (auto& plugin : plugins) plugin->exiting(app);
}

// The order is fixed: the ExitRequested event, the plugins' hooks, the Exit event, then the end of
// the loop.
void Core::request_exit(std::optional<int> code) {
  RunEvent requested{RunEvent::Kind::ExitRequested};
  requested.exit_code = code;
  dispatch(requested);
  // Only a request without a code, as when the last window closes, can be prevented; the program
  // then runs on without windows. An explicit code always goes through.
  if (requested.prevented && !code) return;
  exit_code = code.value_or(0);
  run_exit_hooks();
  RunEvent exiting{RunEvent::Kind::Exit};
  dispatch(exiting);
  backend->quit();
}

// Creates the configured windows, then runs the setup step, then reports Ready. A failure in
// either of the first two records setup_error and quits the loop, so Ready is not sent.
void Core::ready() {
  AppHandle app = handle();
  PageSetup page;
  page.app_origin = context->app_origin;
  page.user_agent = context->user_agent;
  page.init_script = std::string(bridge_script());
  for (const auto& plugin : plugins) page.init_script += plugin->page_script();
  // Comes last because plugin scripts may still add to the object the bridge script defines; after
  // the freeze page code cannot change its members.
  page.init_script += "Object.freeze(window.__WEBSHELL__);\n";
  for (const auto& [scheme, handler] : schemes) page.schemes.push_back(scheme);
  for (const auto& config : context->windows) {
    if (auto status = backend->create_window(config, page); !status) {
      setup_error = Error("Failed to create window " + config.label, status.error());
      backend->quit();
      return;
    }
    // Recorded only after creation succeeded, and before the plugins hear of the window.
    windows.insert(config.label);
    for (auto& plugin : plugins) plugin->window_created(app, config.label);
  }
  if (setup) {
    if (auto status = setup(app); !status) {
      setup_error = Error("error while setting up the application", status.error());
      backend->quit();
      return;
    }
  }
  RunEvent event{RunEvent::Kind::Ready};
  dispatch(event);
}

bool Core::close_requested(const std::string& label) {
  RunEvent event{RunEvent::Kind::CloseRequested};
  event.window = label;
  dispatch(event);
  if (event.prevented) return true;
  // An unprevented close is carried out here at once; the false returned afterwards tells the
  // backend that nothing stopped it.
  window_destroyed(label);
  return false;
}

void Core::focus_changed(const std::string& label, bool focused) {
  RunEvent event{RunEvent::Kind::Focused};
  event.window = label;
  event.focused = focused;
  dispatch(event);
}

void Core::window_destroyed(const std::string& label) {
  // Erasing first makes this run once per window: a second report of the same label, even one
  // arriving during destroy_window below, finds nothing and returns.
  if (!windows.erase(label)) return;
  page_listeners.erase(label);
  (void)backend->destroy_window(label);
  RunEvent event{RunEvent::Kind::Destroyed};
  event.window = label;
  dispatch(event);
  if (windows.empty()) request_exit(std::nullopt);
}

InvokeResponder Core::reply_to(const std::string& label, std::uint64_t id) {
  // A weak pointer, so a responder kept for a late answer does not keep the core alive; an answer
  // after its end is dropped.
  std::weak_ptr<Core> weak = weak_from_this();
  return InvokeResponder([weak, label, id](bool ok, Json value) {
    auto self = weak.lock();
    if (!self) return;
    auto deliver = [self, label, id, ok, value = std::move(value)]() mutable {
      // Tested when the delivery runs, not when the answer is given, since the window may close
      // while the work waits in the queue.
      if (!self->windows.contains(label)) return;
      PageDelivery reply{PageDelivery::Kind::Reply, id, ok, {}, std::move(value)};
      if (auto status = self->backend->deliver(label, reply); !status) {
        log::warn(kLog, "Failed to deliver a reply to {}: {}", label, status.error().to_string());
      }
    };
    if (self->backend->on_main_thread()) {
      deliver();
    } else {
      self->backend->post(std::move(deliver));
    }
  });
}

void Core::page_message(const std::string& label, const std::string& origin, const std::string& text) {
  // A message over the bound is not read: its call, when it names one first, is refused.
  if (text.size() > page_message::kMaxBytes) {
    log::warn(kLog, "Refused a message of {} bytes from the page bridge in {}", text.size(), label);
    // The id is taken from the start of the text without parsing the whole, so the page's promise
    // can still be rejected.
    if (auto id = page_message::leading_call_id(text)) {
      reply_to(label, *id).reject(page_message::too_large(text.size()));
    }
    return;
  }
  auto parsed = json::parse(text);
  // A missing member reads as null and fails its type test, as does a negative or fractional id.
  // Such a message gets no reply.
  if (!parsed || !parsed->is_object() || !(*parsed)["id"].is_number_unsigned() || !(*parsed)["cmd"].is_string()) {
    log::warn(kLog, "Ignored a malformed message of the page bridge in {}", label);
    return;
  }
  std::uint64_t id = (*parsed)["id"].get<std::uint64_t>();
  InvokeRequest request;
  request.cmd = (*parsed)["cmd"].get<std::string>();
  request.window = label;
  request.origin = origin;
  if (parsed->contains("bytes") && (*parsed)["bytes"].is_string()) {
    request.body = BytesBody{decode_base64((*parsed)["bytes"].get<std::string>()).value_or("")};
  } else {
    request.body = parsed->contains("payload") ? (*parsed)["payload"] : Json::object();
  }

  InvokeResponder responder = reply_to(label, id);

  const std::string& cmd = request.cmd;
  if (cmd.starts_with(kPluginPrefix)) {
    // Checked before any routing, so the built-in event and app operations need permission as
    // well. The scope it returns goes on to the plugin.
    auto scope = check_plugin_call(context->permissions, cmd, label, origin, context->app_origin);
    if (!scope) {
      responder.reject(scope.error().description());
      return;
    }
    std::string_view rest = std::string_view(cmd).substr(kPluginPrefix.size());
    // `plugin:event|listen` gives the plugin `event` and the operation `listen`. Without a bar the
    // whole rest is the plugin name and the operation is empty.
    auto bar = rest.find('|');
    std::string plugin_name(rest.substr(0, bar));
    std::string operation(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
    if (plugin_name == "event") {
      // Null when the call carried bytes; the event name then stays empty and is refused below, so
      // `emit` can rely on a JSON object.
      const Json* body = std::get_if<Json>(&request.body);
      std::string event = body && body->is_object() && body->contains("event") && (*body)["event"].is_string()
                              ? (*body)["event"].get<std::string>()
                              : "";
      if (!valid_event_name(event)) {
        responder.reject("invalid args `event` for command `" + operation + "`: invalid event name");
        return;
      }
      if (operation == "listen") {
        page_listeners[label].insert(event);
        responder.resolve(Json());
        return;
      }
      if (operation == "unlisten") {
        page_listeners[label].erase(event);
        responder.resolve(Json());
        return;
      }
      if (operation == "emit") {
        Json payload = body->contains("payload") ? (*body)["payload"] : Json();
        // Every open window is a target, the sender included, though emit_to skips pages that do
        // not listen.
        auto labels = std::vector<std::string>(windows.begin(), windows.end());
        auto status = emit_to(labels, event, payload);
        status ? responder.resolve(Json()) : responder.reject(status.error().to_string());
        return;
      }
    }
    if (plugin_name == "app") {
      if (operation == "name") return responder.resolve(Json(context->product_name));
      if (operation == "version") return responder.resolve(Json(context->version));
      if (operation == "identifier") return responder.resolve(Json(context->identifier));
      if (operation == "webshell_version") return responder.resolve(Json(std::string(kVersion)));
    }
    for (auto& plugin : plugins) {
      if (plugin->name() == plugin_name) {
        // False means the plugin does not know the operation, which ends in the same rejection as
        // an unknown plugin.
        if (plugin->invoke(handle(), operation, request, *scope, responder)) return;
        break;
      }
    }
    responder.reject("Command " + cmd + " not found");
    return;
  }

  // The program's own commands need both an app-origin page and a window listed in
  // command_windows; an empty list allows none.
  bool from_app = is_app_page(*context, origin) &&
                  std::find(context->command_windows.begin(), context->command_windows.end(), label) !=
                      context->command_windows.end();
  if (!from_app) {
    responder.reject("Command " + cmd + " not allowed by ACL");
    return;
  }
  if (!invoke_handler || !invoke_handler(Invocation{request, shared_from_this(), responder})) {
    responder.reject("Command " + cmd + " not found");
  }
}

void Core::scheme_request(SchemeRequest request, SchemeResponder responder) {
  auto end = request.uri.find("://");
  std::string scheme = end == std::string::npos ? "" : request.uri.substr(0, end);
  auto found = schemes.find(scheme);
  if (found == schemes.end()) {
    responder.respond(SchemeResponse{404, {{"content-type", "text/plain"}}, "Not Found"});
    return;
  }
  // The handler takes over the responder and with it the duty to answer.
  found->second(handle(), std::move(request), std::move(responder));
}

// Only app pages and about:blank load in the window. For other URLs the answer is false, and a
// link the user followed is handed to open_externally if that is set.
bool Core::navigation_requested(const std::string& label, const std::string& url, bool followed_link) {
  if (is_app_page(*context, url) || url == "about:blank") return true;
  if (!followed_link) {
    log::info(kLog, "Window {} refused a navigation that no user link asked for", label);
    return false;
  }
  log::info(kLog, "Window {} stays on the app; the link opens outside", label);
  if (open_externally) open_externally(url);
  return false;
}

void Core::tray_event(const std::string& tray_id, const TrayEvent& event) {
  auto found = trays.find(tray_id);
  if (found == trays.end() || !found->second.on_event) return;
  // Called through a copy, because the handler may remove or replace its own tray entry and so
  // destroy the stored function while it runs.
  auto handler = found->second.on_event;
  handler(handle(), event);
}

void Core::menu_event(const std::string& tray_id, const std::string& item_id) {
  auto found = trays.find(tray_id);
  if (found == trays.end() || !found->second.on_menu) return;
  // Copied for the same reason as in tray_event.
  auto handler = found->second.on_menu;
  handler(handle(), item_id);
}

}  // namespace halvane::webshell::detail
