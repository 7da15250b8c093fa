/*
 * Turns an incoming call into running code by looking its name up in constant tables.
 * dispatch_command first checks the name against kCommandNames, then tries window_commands, the
 * update install and async_commands, in that order. A window command gets the responder and runs
 * before dispatch_command returns, while an async command is a coroutine whose Result<Json>
 * run_command turns into the reply. start_task chooses where such a coroutine begins, and blocking
 * moves slow work to the pool. The tables do not change once built, and a task keeps its own
 * Invocation in its frame.
 */
#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "base/async/inline_start.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "commands/args.hpp"
#include "commands/autostart.hpp"
#include "commands/daemon_mode.hpp"
#include "commands/desktop.hpp"
#include "commands/frontend_ready.hpp"
#include "commands/killswitch.hpp"
#include "commands/openvpn.hpp"
#include "commands/push.hpp"
#include "commands/settings.hpp"
#include "commands/shadowsocks.hpp"
#include "commands/system.hpp"
#include "commands/tray.hpp"
#include "commands/updates.hpp"
#include "commands/vibrancy.hpp"
#include "commands/window.hpp"
#include "commands/wireguard_keys.hpp"
#include "commands/wireguard_tunnel.hpp"
#include "ota/download.hpp"

namespace halvane::gui {

namespace {

// dispatch_command refuses a name that is not listed here before it looks at the handler tables,
// so a new command needs an entry here as well as a handler. The array size must match the list:
// more names than 58 do not compile, and fewer would leave empty names at the end that an empty
// command name would match.
constexpr std::array<std::string_view, 58> kCommandNames = {
    "openvpn_start",       "openvpn_stop",          "wireguard_start",
    "wireguard_stop",      "shadowsocks_start",     "shadowsocks_stop",
    "get_machine_id",      "get_user_name",         "get_device_name",
    "get_app_data_dir",    "get_os_version",        "get_settings",
    "set_settings",        "create_wireguard_config", "store_wireguard_config",
    "get_wireguard_configs", "clear_wireguard_configs", "close_app",
    "minimize_window",     "start_dragging",        "restart_app",
    "check_update",        "download_and_install_update", "get_autostart",
    "set_autostart",       "frontend_ready",        "show_dialog",
    "show_notification",   "open_external",         "get_asar_hash",
    "set_server_list",     "set_current_server",    "set_vpn_state",
    "set_language",        "get_tray_mode",         "set_tray_mode",
    "show_tray_window",    "hide_tray_window",      "is_tray_positioning_supported",
    "get_tray_info",       "check_frontend_update", "download_frontend_update",
    "rollback_frontend_update", "kill_switch_enable", "kill_switch_disable",
    "kill_switch_status",  "daemon_pid",            "get_daemon_mode",
    "set_daemon_mode",     "openvpn_start_from_file", "openvpn_status",
    "wireguard_status",    "shadowsocks_status",    "fcm_status",
    "fcm_get_token",       "fcm_re_register",       "get_vibrancy_mode",
    "set_vibrancy_mode",
};

// Commands that start on the thread that received the call (the window system's loop): up to
// their first wait they only read memory, hand work to the blocking pool or change the tray and
// the window, which happens on that loop anyway. One that answers without waiting costs no
// hand-off between threads; whatever follows a wait runs on the runtime's workers. A command
// that writes a file, reads one, asks the daemon or the desktop's services before its first wait
// must not be listed: it would hold the loop.
constexpr std::array<std::string_view, 27> kStartedOnTheLoop = {
    "get_app_data_dir",  "get_settings",        "get_vibrancy_mode",       "get_daemon_mode",
    "get_machine_id",    "get_user_name",       "get_device_name",         "get_os_version",
    "get_asar_hash",     "open_external",       "show_dialog",             "check_update",
    "check_frontend_update", "download_frontend_update", "rollback_frontend_update",
    "download_and_install_update", "create_wireguard_config", "set_server_list", "set_vpn_state",
    "get_tray_mode",     "is_tray_positioning_supported", "show_tray_window", "hide_tray_window",
    "get_tray_info",     "fcm_status",          "fcm_get_token",           "fcm_re_register",
};

// Starts a command's task: on the calling thread up to its first wait for the commands above,
// on the runtime's workers for the others.
void start_task(webshell::AppHandle& app, std::string_view name, asio::awaitable<void> task) {
  // The name must match exactly, and one that is not listed goes to the workers. A command left
  // out of the list by mistake therefore still works and only pays for the hand-off.
  if (std::find(kStartedOnTheLoop.begin(), kStartedOnTheLoop.end(), name) == kStartedOnTheLoop.end()) {
    // The task gets its own copy of the name, because the view points at a local string of
    // dispatch_command that is gone once the call returns.
    async::spawn(app.runtime().executor(), std::move(task), std::string(name));
    return;
  }
  // The object has to exist while spawn runs on the next line, so it is a named local that lives
  // to the end of the function and not a temporary.
  async::InlineStart here(async::InlineStart::Posted::ToRuntime);
  async::spawn(app.runtime().inline_start_executor(), std::move(task), std::string(name));
}

// A command that runs as its own task: it takes its arguments in declared order and replies
// with its JSON value or its error text.
using AsyncCommand = std::function<asio::awaitable<Result<Json>>(webshell::AppHandle app, Args args)>;

// A command's result as its reply: the value as JSON, no value as null.
template <class T>
Result<Json> reply_of(Result<T> result) {
  // The error passes through untouched, so its text reaches the page when run_command rejects the
  // call.
  if (!result) return std::unexpected(result.error());
  // The choice is made at compile time because a Result<void> holds no value that could be moved
  // into a Json, so the other branch would not compile for it.
  if constexpr (std::is_void_v<T>) {
    return Json();
  } else {
    return Json(std::move(*result));
  }
}

// Runs blocking work (child processes, dialogs, files) on the blocking pool, off the loop and the
// runtime's workers. Callers keep the returned task in a variable before awaiting it: g++ 12
// destroys a capturing lambda twice when it is a temporary of a co_await expression.
template <class Fn>
asio::awaitable<Result<Json>> blocking(webshell::AppHandle app, Fn work) {
  using Outcome = typename async::BlockingResult<std::invoke_result_t<const Fn&>>::type;
  // The closure owns the work, since it runs on another thread. Converting to Outcome gives
  // reply_of a Result to unpack whether the work returns a plain value, such as a string, or a
  // Result of its own.
  auto running = async::run_blocking(app.runtime().blocking_pool(), [work = std::move(work)]() -> Result<Json> {
    return reply_of(Outcome(work()));
  });
  // An awaitable does nothing until it is awaited, so the work is not started by calling blocking
  // but by awaiting, or spawning, the task it returns.
  co_return co_await std::move(running);
}

// Handlers by command name. The map is built on the first call and only read afterwards, so the
// loop and the workers can look names up at the same time without a lock. The keys are views of
// string literals and stay valid for the whole run. Handlers take the app and the arguments by
// value, which puts both into the coroutine's frame and keeps them alive across its waits.
const std::map<std::string_view, AsyncCommand>& async_commands() {
  using Reply = asio::awaitable<Result<Json>>;
  static const std::map<std::string_view, AsyncCommand> commands = {
      {"get_app_data_dir", [](webshell::AppHandle app, Args) -> Reply { co_return Json(get_app_data_dir(app)); }},
      // The settings store.
      {"get_settings",
       [](webshell::AppHandle app, Args args) -> Reply {
         // A failed argument read ends the command before the store is touched. The other handlers
         // follow the same pattern: read, check, and only then act.
         auto key = args.required<std::string>("key");
         if (!key) co_return std::unexpected(key.error());
         co_return get_settings(app, *key);
       }},
      {"set_settings",
       [](webshell::AppHandle app, Args args) -> Reply {
         // The key is read before the value, so a call that lacks both is told about the key.
         auto key = args.required<std::string>("key");
         if (!key) co_return std::unexpected(key.error());
         // Read as Json, a null that is present counts as a value, so a page can store null. Only
         // a missing "value" is an error here.
         auto value = args.required<Json>("value");
         if (!value) co_return std::unexpected(value.error());
         co_return reply_of(set_settings(app, *key, std::move(*value)));
       }},
      // System information, window effect, dialog, notification and link commands.
      {"get_machine_id",
       [](webshell::AppHandle app, Args) {
         // The data directory is fetched before the work is handed over, so the closure carries
         // just the path. This handler is no coroutine itself: it returns the awaitable made by
         // blocking, which run_command then awaits.
         return blocking(app, [data_dir = app.app_data_dir()] { return get_machine_id(data_dir); });
       }},
      {"get_user_name", [](webshell::AppHandle app, Args) { return blocking(app, get_user_name); }},
      {"get_device_name", [](webshell::AppHandle app, Args) { return blocking(app, get_device_name); }},
      {"get_os_version", [](webshell::AppHandle app, Args) { return blocking(app, get_os_version); }},
      {"get_asar_hash", [](webshell::AppHandle app, Args) { return blocking(app, get_asar_hash); }},
      {"get_vibrancy_mode", [](webshell::AppHandle app, Args) -> Reply { co_return reply_of(get_vibrancy_mode(app)); }},
      {"set_vibrancy_mode",
       [](webshell::AppHandle app, Args args) -> Reply {
         auto enabled = args.required<bool>("enabled");
         if (!enabled) co_return std::unexpected(enabled.error());
         auto result = set_vibrancy_mode(app, *enabled);
         if (!result) co_return std::unexpected(result.error());
         // The result has its own type, so to_json builds the reply here instead of reply_of.
         co_return to_json(*result);
       }},
      {"open_external",
       [](webshell::AppHandle app, Args args) -> Reply {
         auto url = args.required<std::string>("url");
         if (!url) co_return std::unexpected(url.error());
         // The closure holds copies of the app and the address, so it depends on nothing in this
         // frame while it runs on the pool.
         auto opening = blocking(app, [app, url = *url] { return open_external(app, url); });
         co_return co_await std::move(opening);
       }},
      {"show_notification",
       [](webshell::AppHandle app, Args args) -> Reply {
         auto title = args.required<std::string>("title");
         if (!title) co_return std::unexpected(title.error());
         auto body = args.required<std::string>("body");
         if (!body) co_return std::unexpected(body.error());
         // The notification is requested directly in the task, without blocking, so this command
         // must stay out of kStartedOnTheLoop.
         co_return reply_of(show_notification(app, *title, *body));
       }},
      {"show_dialog",
       [](webshell::AppHandle app, Args args) -> Reply {
         auto title = args.required<std::string>("title");
         if (!title) co_return std::unexpected(title.error());
         auto message = args.required<std::string>("message");
         if (!message) co_return std::unexpected(message.error());
         auto buttons = args.required<std::vector<std::string>>("buttons");
         if (!buttons) co_return std::unexpected(buttons.error());
         // A pool thread stays occupied until show_dialog returns. The loop is free meanwhile,
         // which is why this command may start on it.
         auto answering = blocking(app, [app, title = *title, message = *message, buttons = *buttons] {
           return show_dialog(app, title, message, buttons);
         });
         co_return co_await std::move(answering);
       }},
      // Autostart and application updates.
      {"get_autostart", [](webshell::AppHandle app, Args) -> Reply { co_return reply_of(get_autostart(app)); }},
      {"set_autostart",
       [](webshell::AppHandle app, Args args) -> Reply {
         auto enable = args.required<bool>("enable");
         if (!enable) co_return std::unexpected(enable.error());
         // The call runs directly in the task and not on the pool, so set_autostart, like
         // get_autostart, has to start on a worker.
         co_return reply_of(set_autostart(app, *enable));
       }},
      {"check_update",
       [](webshell::AppHandle app, Args args) -> Reply {
         // Two layers come back: the outer result says whether the argument could be read, the
         // inner optional whether it was given. An empty object or a null "force" gives no value,
         // which value_or turns into false, while {"force": true} gives true.
         auto force = args.optional<bool>("force");
         if (!force) co_return std::unexpected(force.error());
         // The return type is written out because the two returns differ, one an unexpected error
         // and the other a Json. The conversion to JSON also happens on the pool.
         auto checking = blocking(app, [app, force = force->value_or(false)]() -> Result<Json> {
           auto info = check_update(app, force);
           if (!info) return std::unexpected(info.error());
           return to_json(*info);
         });
         co_return co_await std::move(checking);
       }},
      // Front-end updates over the air.
      {"check_frontend_update",
       [](webshell::AppHandle app, Args args) -> Reply {
         auto force = args.optional<bool>("force");
         if (!force) co_return std::unexpected(force.error());
         auto checking = blocking(app, [app, force = force->value_or(false)]() -> Result<Json> {
           auto info = check_frontend_update(app, force);
           if (!info) return std::unexpected(info.error());
           return to_json(*info);
         });
         co_return co_await std::move(checking);
       }},
      {"download_frontend_update",
       [](webshell::AppHandle app, Args args) -> Reply {
         auto force = args.optional<bool>("force");
         if (!force) co_return std::unexpected(force.error());
         // The download runs entirely inside the closure, so the page gets one reply at the end,
         // with the resulting info or the error.
         auto downloading = blocking(app, [app, force = force->value_or(false)]() -> Result<Json> {
           auto info = download_frontend_update(app, force);
           if (!info) return std::unexpected(info.error());
           return to_json(*info);
         });
         co_return co_await std::move(downloading);
       }},
      {"rollback_frontend_update",
       [](webshell::AppHandle app, Args) -> Reply {
         // The task is kept in a variable although it takes no arguments, because the closure
         // still captures the app and the rule given at blocking applies.
         auto rolling_back = blocking(app, [app] { return rollback_frontend_update(app); });
         co_return co_await std::move(rolling_back);
       }},
      // The daemon link's commands.
      {"openvpn_start", openvpn_start},
      {"openvpn_start_from_file", openvpn_start_from_file},
      {"openvpn_stop", openvpn_stop},
      {"openvpn_status", openvpn_status},
      {"wireguard_start", wireguard_start},
      {"wireguard_stop", wireguard_stop},
      {"wireguard_status", wireguard_status},
      {"shadowsocks_start", shadowsocks_start},
      {"shadowsocks_stop", shadowsocks_stop},
      {"shadowsocks_status", shadowsocks_status},
      {"kill_switch_enable", kill_switch_enable},
      {"kill_switch_disable", kill_switch_disable},
      {"kill_switch_status", kill_switch_status},
      {"set_daemon_mode", set_daemon_mode},
      {"get_daemon_mode", get_daemon_mode},
      {"daemon_pid", daemon_pid},
      {"create_wireguard_config", create_wireguard_config},
      {"store_wireguard_config", store_wireguard_config},
      {"get_wireguard_configs", get_wireguard_configs},
      {"clear_wireguard_configs", clear_wireguard_configs},
      {"frontend_ready", frontend_ready},
      // The tray and tray mode.
      {"set_server_list", set_server_list_command},
      {"set_current_server", set_current_server_command},
      {"set_vpn_state", set_vpn_state_command},
      {"set_language", set_language_command},
      {"get_tray_mode", get_tray_mode_command},
      {"set_tray_mode", set_tray_mode_command},
      {"show_tray_window", show_tray_window_command},
      {"hide_tray_window", hide_tray_window_command},
      {"is_tray_positioning_supported", is_tray_positioning_supported_command},
      {"get_tray_info", get_tray_info_command},
      // Push notifications.
      {"fcm_status", fcm_status},
      {"fcm_get_token", fcm_get_token},
      {"fcm_re_register", fcm_re_register},
  };
  return commands;
}

// The four window commands that run inside the dispatcher.
const std::map<std::string_view, std::function<void(const webshell::AppHandle&, const webshell::InvokeResponder&)>>&
window_commands() {
  // These handlers run on the calling thread and get the responder by reference, valid only during
  // the call, so they must answer before they return and must not block. A failed minimize or drag
  // reaches the page through reply_status. restart_app leaves its responder unused, so the page
  // gets no reply from it.
  static const std::map<std::string_view,
                        std::function<void(const webshell::AppHandle&, const webshell::InvokeResponder&)>>
      commands = {
          {"close_app", [](const auto& app, const auto& reply) { reply.resolve(close_app(app)); }},
          {"minimize_window", [](const auto& app, const auto& reply) { reply_status(reply, minimize_window(app)); }},
          {"start_dragging", [](const auto& app, const auto& reply) { reply_status(reply, start_dragging(app)); }},
          {"restart_app", [](const auto& app, const auto&) { restart_app(app); }},
      };
  return commands;
}

// Kept out of both handler tables because it needs the responder itself: an AsyncCommand has to
// return a value, and run_command would then reply on success too. The same name is also spelled
// out in kCommandNames and kStartedOnTheLoop, so a rename has to change all three.
constexpr std::string_view kUpdateInstall = "download_and_install_update";

// Replies only on failure: a successful update restarts the program.
asio::awaitable<void> run_update_install(webshell::Invocation call) {
  // The call is a parameter of this coroutine and so lives in its frame, which keeps the request
  // and the responder available after the wait below.
  Args args(call.request.cmd, call.request.body);
  auto force = args.optional<bool>("force");
  if (!force) co_return call.responder.reject(force.error().to_string());
  webshell::AppHandle app = call.app();
  auto installing = blocking(app, [app, force = force->value_or(false)] {
    return download_and_install_update(app, force);
  });
  auto installed = co_await std::move(installing);
  // The restart is reached only when the install reported success. After a failure the program
  // goes on running and the page gets the error text.
  if (!installed) co_return call.responder.reject(installed.error().to_string());
  restart_app(app);
}

// Runs one async command and answers its call: a value resolves it and an error rejects it with
// its text. The command is taken by value so that the function object stays alive in this frame
// for as long as its coroutine is suspended.
asio::awaitable<void> run_command(AsyncCommand command, webshell::Invocation call) {
  Args args(call.request.cmd, call.request.body);
  auto result = co_await command(call.app(), args);
  if (result) {
    call.responder.resolve(std::move(*result));
  } else {
    call.responder.reject(result.error().to_string());
  }
}

}  // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const std::string_view> command_names() { return kCommandNames; }

// Looks only at the handlers and not at kCommandNames, so comparing the two shows a listed name
// that has no handler yet.
bool is_command_built(std::string_view name) {
  return window_commands().contains(name) || async_commands().contains(name) || name == kUpdateInstall;
}

// Returning true means the call has been taken over, not that the command succeeded: a later
// failure is reported through the responder. False leaves the answer to the framework, so nothing
// may have been sent or started by then.
bool dispatch_command(webshell::Invocation call) {
  const std::string name = call.request.cmd;  // a copy: the call moves into its task
  // The comparison is exact, so a different case or a trailing space makes the name unknown.
  if (std::find(kCommandNames.begin(), kCommandNames.end(), name) == kCommandNames.end()) return false;
  if (auto found = window_commands().find(name); found != window_commands().end()) {
    // The call is still whole here, since window commands borrow its responder and do not move it
    // into a task.
    found->second(call.app(), call.responder);
    return true;
  }
  // Taken before the call is moved, because start_task needs the app in the same expression that
  // gives the call away.
  webshell::AppHandle app = call.app();
  if (name == kUpdateInstall) {
    start_task(app, name, run_update_install(std::move(call)));
    return true;
  }
  auto found = async_commands().find(name);
  // A listed name without a handler ends here and is answered like an unknown one.
  if (found == async_commands().end()) return false;
  start_task(app, name, run_command(found->second, std::move(call)));
  return true;
}

}  // namespace halvane::gui
