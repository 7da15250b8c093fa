// Round trips between the page and the program under a private X server, in one run:
// - `get_settings` invoked from a page of the app origin, through the bridge, the framework's
//   routing and the program's dispatcher (a task on the runtime, the settings store) and back;
// - beside it, a bare WebKitGTK window of the same kind (400 x 700, no frame, the same engine
//   settings) whose page posts a script message that the program answers at once with
//   `webkit_web_view_evaluate_javascript` (this program again, started with "--bare");
// - `rebuild_tray` called from a thread of its own: the tray icon "main-tray" rebuilt on the main
//   thread with the menu of 25 servers (the "Connect to..." submenu of 20), its tooltip and picture;
// - the program's resident memory after a warm-up, then after 10,000 invokes and 10,000 more.
// Page round trips are timed in the page with performance.now(), which the engine coarsens to
// 1 ms: so each sample is one batch of sequential round trips divided by the batch's size, and the
// median and p99 are those of the batches.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "state/app_state.hpp"
#include "state/tray_rebuild.hpp"
#include "tray/tray_menu.hpp"
#include "testing/support/proc_stats.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"
#include "webshell/app.hpp"
#include "webshell/gtk/gtk_backend.hpp"
#include "webshell/plugins/store.hpp"

extern char** environ;

namespace {

constexpr int kWarmUp = 500;
constexpr int kBatch = 25;
constexpr int kRounds = 4000;  // 160 batches
constexpr int kMemoryInvokes = 10000;
constexpr int kTrayRounds = 2000;

// The measuring loop both pages share: `call()` is one round trip.
constexpr std::string_view kLoop = R"js(
async function rounds(n, keep) {
  const times = [];
  for (let i = 0; i < n; i += BATCH) {
    const start = performance.now();
    for (let j = 0; j < BATCH; j++) await call();
    if (keep) times.push((performance.now() - start) / BATCH);
  }
  return times;
}
)js";

std::string loop_script() {
  return "const BATCH = " + std::to_string(kBatch) + ";\n" + std::string(kLoop);
}

struct Figures {
  double median = 0;
  double p99 = 0;
  double mean = 0;
};

Figures figures(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  Figures out;
  out.median = samples[samples.size() / 2];
  out.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  out.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  return out;
}

std::vector<double> numbers(const halvane::webshell::Json& list) {
  std::vector<double> out;
  if (!list.is_array()) return out;
  for (const auto& value : list) out.push_back(value.is_number() ? value.get<double>() : 0.0);
  return out;
}

void print(const char* what, const Figures& f, const char* unit) {
  std::printf("%-58s median %8.3f %s   p99 %8.3f %s   mean %8.3f %s\n", what, f.median, unit, f.p99, unit, f.mean, unit);
}

// ---- the bare window (run as "--bare"): prints the page's samples as one JSON line ----

void on_bare_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  std::string message(text != nullptr ? text : "");
  g_free(text);
  if (message.starts_with("done:")) {
    std::printf("%s\n", message.substr(5).c_str());
    gtk_main_quit();
    return;
  }
  auto parsed = halvane::json::parse(message);
  long id = parsed && parsed->is_object() && (*parsed)["id"].is_number_integer() ? (*parsed)["id"].get<long>() : 0;
  std::string reply = "window.__reply(" + std::to_string(id) + ",null);";
  webkit_web_view_evaluate_javascript(view, reply.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int run_bare(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 700);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_bare_message), view);
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string page = "<!doctype html><body>bare</body><script>\nconst pending = new Map(); let next = 1;\n"
                     "window.__reply = (id, value) => { const r = pending.get(id); pending.delete(id); r(value); };\n"
                     "function call() { return new Promise((resolve) => { const id = next++; pending.set(id, resolve);\n"
                     "  window.webkit.messageHandlers.bare.postMessage(JSON.stringify({id: id, cmd: 'get_settings', "
                     "payload: {key: 'language'}})); }); }\n" +
                     loop_script() + "(async () => { await rounds(" + std::to_string(kWarmUp) +
                     ", false); const t = await rounds(" + std::to_string(kRounds) +
                     ", true);\n  window.webkit.messageHandlers.bare.postMessage('done:' + JSON.stringify(t)); })();\n"
                     "</script>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "halvane-bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

std::vector<double> bare_samples() {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string self = halvane::paths::current_executable().string();
  char* argv[] = {self.data(), const_cast<char*>("--bare"), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  auto parsed = halvane::json::parse(text);
  return parsed ? numbers(*parsed) : std::vector<double>{};
}

// ---- the program's command layer on the GTK backend ----

struct ProgramRun {
  std::mutex mutex;
  std::vector<double> invoke_ms;
  std::vector<long> rss_kib;  // after the warm-up and the measured rounds, then after each 10,000 invokes
  std::vector<double> tray_us;
  std::string failure;
};

std::string program_page() {
  return "<!doctype html><body>program</body><script>\n"
         "function call() { return window.__WEBSHELL__.invoke('get_settings', {key: 'language'}); }\n" +
         loop_script() + "(async () => {\n  try {\n    await rounds(" + std::to_string(kWarmUp) +
         ", false);\n    const t = await rounds(" + std::to_string(kRounds) +
         ", true);\n    await window.__WEBSHELL__.invoke('bench_report', {times: t});\n"
         "    await window.__WEBSHELL__.invoke('bench_memory', {});\n    await rounds(" +
         std::to_string(kMemoryInvokes) +
         ", false);\n    await window.__WEBSHELL__.invoke('bench_memory', {});\n    await rounds(" +
         std::to_string(kMemoryInvokes) + ", false);\n    await window.__WEBSHELL__.invoke('bench_memory', {});\n"
         "    await window.__WEBSHELL__.invoke('bench_done', {});\n"
         "  } catch (e) { window.__WEBSHELL__.invoke('bench_failed', {error: String(e)}); }\n})();\n</script>";
}

int run_program(ProgramRun& run) {
  namespace ws = halvane::webshell;
  auto backend = ws::GtkBackend::create();
  if (!backend) {
    run.failure = backend.error().to_string();
    return 1;
  }
  halvane::async::Runtime runtime;
  ws::Builder builder(std::move(*backend), runtime);
  builder.plugin(ws::store::make_plugin());
  auto state = std::make_shared<halvane::gui::AppState>();
  for (int i = 0; i < 25; ++i) {
    state->server_list.value.push_back(
        {"10.0.0." + std::to_string(i + 1), "Country " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt});
  }
  builder.manage(state);
  builder.manage(halvane::gui::tray_rebuild_hook());
  builder.setup([](const ws::AppHandle& app) -> halvane::Status {
    ws::TrayConfig config;
    config.spec.id = std::string(halvane::gui::kMainTrayId);
    config.spec.icon = app.context().default_icon;
    if (auto tray = app.create_tray(std::move(config)); !tray) return std::unexpected(tray.error());
    return {};
  });
  const std::string page = program_page();
  builder.register_async_uri_scheme("halvane-app", [page](const ws::AppHandle&, ws::SchemeRequest,
                                                          ws::SchemeResponder responder) {
    responder.respond(ws::SchemeResponse{200, {{"content-type", "text/html"}}, page});
  });
  builder.invoke_handler([&run](ws::Invocation call) {
    const std::string& name = call.request.cmd;
    const ws::Json* body = std::get_if<ws::Json>(&call.request.body);
    if (name == "bench_report") {
      std::lock_guard lock(run.mutex);
      run.invoke_ms = numbers(body ? body->value("times", ws::Json()) : ws::Json());
    } else if (name == "bench_memory") {
      std::lock_guard lock(run.mutex);
      run.rss_kib.push_back(halvane::testing::resident_kib(::getpid()));
    } else if (name == "bench_failed" || name == "bench_done") {
      if (name == "bench_failed") {
        std::lock_guard lock(run.mutex);
        run.failure = body ? body->value("error", std::string("unknown")) : "unknown";
      }
      ws::AppHandle app = call.app();
      // The tray rebuild from a thread of its own, as a command's task calls it; then the end.
      std::thread([&run, app] {
        std::vector<double> tray;
        for (int i = 0; i < kTrayRounds; ++i) {
          auto start = std::chrono::steady_clock::now();
          halvane::gui::rebuild_tray(app);
          tray.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        {
          std::lock_guard lock(run.mutex);
          run.tray_us = std::move(tray);
        }
        app.exit(0);
      }).detach();
    } else {
      return halvane::gui::dispatch_command(std::move(call));
    }
    call.responder.resolve(ws::Json());
    return true;
  });
  auto app = builder.build(halvane::gui::build_context(nullptr));
  if (!app) {
    run.failure = app.error().to_string();
    return 1;
  }
  auto result = app->run({});
  runtime.shutdown();
  return result ? *result : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare") return run_bare(argc, argv);

  halvane::testing::VirtualDisplay display(1280, 800);
  halvane::testing::Sandbox box;
  box.set_env("DISPLAY", display.name());
  box.use_private_desktop_folders();

  std::vector<double> bare = bare_samples();
  ProgramRun run;
  int code = run_program(run);
  if (!run.failure.empty() || code != 0 || run.invoke_ms.empty() || bare.empty()) {
    std::fprintf(stderr, "bench_gui_invoke failed: %s (exit %d, %zu invoke samples, %zu bare samples)\n",
                 run.failure.c_str(), code, run.invoke_ms.size(), bare.size());
    return 1;
  }
  Figures invoke = figures(run.invoke_ms);
  Figures plain = figures(bare);
  std::printf("Round trips, %d rounds each in batches of %d after %d warm-up rounds (per round trip, measured in "
              "the page):\n", kRounds, kBatch, kWarmUp);
  print("get_settings: page -> bridge -> dispatcher -> page", invoke, "ms");
  print("bare WebKitGTK script message + evaluate_javascript", plain, "ms");
  std::printf("%-58s median %8.2f x        mean %8.2f x (goal: at most 1.5 x)\n", "invoke / bare",
              plain.median > 0 ? invoke.median / plain.median : 0.0, plain.mean > 0 ? invoke.mean / plain.mean : 0.0);
  print("rebuild_tray (from a thread of its own)", figures(run.tray_us), "us");
  if (run.rss_kib.size() == 3) {
    std::printf("Program memory (RSS): %ld KiB before, %ld KiB after %d invokes (%+ld KiB), %ld KiB after %d more "
                "(%+ld KiB); goal: no growth after warm-up\n",
                run.rss_kib[0], run.rss_kib[1], kMemoryInvokes, run.rss_kib[1] - run.rss_kib[0], run.rss_kib[2],
                kMemoryInvokes, run.rss_kib[2] - run.rss_kib[1]);
  }
  return 0;
}
