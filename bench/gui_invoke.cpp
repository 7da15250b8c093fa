// Round trips and events between the page and the program under a private X server, in five runs
// (`--runs N`), each run a process of its own for the program and one for its yardstick:
// - `get_settings` invoked from a page of the app origin, through the bridge, the framework's
//   routing and the program's dispatcher (a task that starts on the loop, the settings store)
//   and back, over the page channel;
// - beside it, a bare WebKitGTK window of the same kind (400 x 700, no frame, the same engine
//   settings) whose page posts a script message that the process answers at once with
//   `webkit_web_view_evaluate_javascript` (this program again, started with "--bare");
// - events: the program emits "bench://tick" to the page from a thread of its own, as the daemon
//   link and the push listener emit from the runtime; the bare window evaluates the same call of
//   a page function from its loop;
// - each process's resident memory after the warm-up, after 10,000 and 20,000 invokes, and then
//   after 10,000 and 20,000 events;
// - `rebuild_tray` called from a thread of its own: the tray icon "main-tray" rebuilt on the main
//   thread with the menu of 25 servers (the "Connect to..." submenu of 20), its tooltip and picture,
//   2,000 times, with the program's memory before and after.
// Page round trips are timed in the page with performance.now(), which the engine coarsens to
// 1 ms: so each sample is one batch of sequential round trips divided by the batch's size, and the
// median and p99 are those of the batches.
//
//   bench_gui_invoke [--runs N]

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
#include "base/process.hpp"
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

namespace {

using Json = halvane::webshell::Json;

constexpr int kWarmUp = 500;
constexpr int kBatch = 100;
constexpr int kRounds = 10000;  // 100 batches
constexpr int kMemoryCalls = 10000;
constexpr int kTrayRounds = 2000;
constexpr long kGoalKib = 1024;
constexpr double kGoalRatio = 1.2;

// The memory readings, in the order the page takes them.
constexpr const char* kReadings[] = {"warm", "invokes_10k", "invokes_20k", "events_10k", "events_20k"};

// The page's part that both windows share: `call()` is one round trip, `ask(what)` a message to
// the process (the program's invoke or the bare window's script message), `ticks(n)` waits for
// n events that the process was asked to send with `ask('emit', n)`.
std::string page_script(std::string_view call, std::string_view ask) {
  std::string n = std::to_string(kMemoryCalls);
  return "const BATCH = " + std::to_string(kBatch) + ";\n" + std::string(call) + "\n" + std::string(ask) +
         R"js(
let seen = 0, want = 0, reached = null;
function tick() { seen++; if (seen === want && reached) { const r = reached; reached = null; r(); } }
function ticks(n) { return new Promise((resolve) => { want = seen + n; reached = resolve; ask('emit', n); }); }
async function rounds(n, keep) {
  const times = [];
  for (let i = 0; i < n; i += BATCH) {
    const start = performance.now();
    for (let j = 0; j < BATCH; j++) await call();
    if (keep) times.push((performance.now() - start) / BATCH);
  }
  return times;
}
async function bench() {
  await rounds()js" + std::to_string(kWarmUp) + R"js(, false);
  const times = await rounds()js" + std::to_string(kRounds) + R"js(, true);
  await ask('report', times);
  await ask('memory', 'warm');
  await rounds()js" + n + R"js(, false);
  await ask('memory', 'invokes_10k');
  await rounds()js" + n + R"js(, false);
  await ask('memory', 'invokes_20k');
  await ticks()js" + n + R"js();
  await ask('memory', 'events_10k');
  await ticks()js" + n + R"js();
  await ask('memory', 'events_20k');
  await ask('done', null);
}
)js";
}

std::vector<double> numbers(const Json& list) {
  std::vector<double> out;
  if (!list.is_array()) return out;
  for (const auto& value : list) out.push_back(value.is_number() ? value.get<double>() : 0.0);
  return out;
}

// What one process measured; printed by the child as one JSON line.
struct RunFigures {
  std::vector<double> invoke_ms;
  Json rss_kib = Json::object();
  std::vector<double> tray_us;
  std::string failure;

  Json to_json() const {
    return Json{{"invoke_ms", invoke_ms}, {"rss_kib", rss_kib}, {"tray_us", tray_us}, {"failure", failure}};
  }
  static RunFigures from_json(const Json& json) {
    RunFigures out;
    if (!json.is_object()) {
      out.failure = "no figures";
      return out;
    }
    out.invoke_ms = numbers(json.value("invoke_ms", Json()));
    out.rss_kib = json.value("rss_kib", Json::object());
    out.tray_us = numbers(json.value("tray_us", Json()));
    out.failure = json.value("failure", std::string());
    return out;
  }
  long rss(const char* reading) const {
    return rss_kib.is_object() && rss_kib.contains(reading) ? rss_kib[reading].get<long>() : -1;
  }
};

// ---- the bare window (run as "--bare") ----

struct BareWindow {
  WebKitWebView* view = nullptr;
  RunFigures figures;
  int events_left = 0;
  int next_event = 0;
};

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// One event per turn of the loop, as the program's emitter waits for the loop at each event.
gboolean emit_bare_event(gpointer data) {
  auto* bare = static_cast<BareWindow*>(data);
  evaluate(bare->view, "window.__event(\"bench://tick\"," + std::to_string(bare->next_event++) + ");");
  return --bare->events_left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void on_bare_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bare = static_cast<BareWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  auto parsed = halvane::json::parse(text != nullptr ? text : "");
  g_free(text);
  if (!parsed || !parsed->is_object()) return;
  const Json& message = *parsed;
  long id = message.value("id", 0L);
  std::string cmd = message.value("cmd", std::string());
  Json payload = message.value("payload", Json());
  if (cmd == "report") {
    bare->figures.invoke_ms = numbers(payload);
  } else if (cmd == "memory" && payload.is_string()) {
    bare->figures.rss_kib[payload.get<std::string>()] = halvane::testing::resident_kib(::getpid());
  } else if (cmd == "emit" && payload.is_number_integer()) {
    bare->events_left = payload.get<int>();
    g_idle_add(emit_bare_event, bare);
  } else if (cmd == "failed") {
    bare->figures.failure = payload.is_string() ? payload.get<std::string>() : "page failed";
  }
  if (cmd == "done" || cmd == "failed") {
    gtk_main_quit();
    return;
  }
  evaluate(bare->view, "window.__reply(" + std::to_string(id) + ",null);");
}

int run_bare(int argc, char** argv) {
  gtk_init(&argc, &argv);
  BareWindow bare;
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
  bare.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_bare_message), &bare);
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string page =
      "<!doctype html><body>bare</body><script>\nconst pending = new Map(); let next = 1;\n"
      "window.__reply = (id, value) => { const r = pending.get(id); pending.delete(id); r(value); };\n"
      "window.__event = (name, payload) => tick();\n"
      "function post(cmd, payload) { return new Promise((resolve) => { const id = next++; pending.set(id, resolve);\n"
      "  window.webkit.messageHandlers.bare.postMessage(JSON.stringify({id: id, cmd: cmd, payload: payload})); }); }\n" +
      page_script("function call() { return post('get_settings', {key: 'language'}); }",
                  "function ask(what, value) { return post(what, value); }") +
      "bench().catch((e) => window.webkit.messageHandlers.bare.postMessage("
      "JSON.stringify({id: 0, cmd: 'failed', payload: String(e)})));\n</script>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "halvane-bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  std::printf("%s\n", halvane::json::dump_compact(bare.figures.to_json()).c_str());
  return 0;
}

// ---- the program's command layer on the GTK backend (run as "--program") ----

std::string program_page() {
  return "<!doctype html><body>program</body><script>\n" +
         page_script("function call() { return window.__WEBSHELL__.invoke('get_settings', {key: 'language'}); }",
                     "function ask(what, value) { return window.__WEBSHELL__.invoke('bench_' + what, {value: value}); }") +
         "window.__WEBSHELL__.event.listen('bench://tick', tick).then(bench)\n"
         "  .catch((e) => window.__WEBSHELL__.invoke('bench_failed', {value: String(e)}));\n</script>";
}

// Emits `count` events from a thread of its own, each carried to the page by the loop.
void emit_events(halvane::webshell::AppHandle app, int count) {
  std::thread([app, count] {
    for (int i = 0; i < count; ++i) (void)app.emit("bench://tick", Json(i));
  }).detach();
}

// Rebuilds the tray from a thread of its own, as a command's task does, then ends the program.
void time_tray_and_exit(halvane::webshell::AppHandle app, RunFigures& figures, std::mutex& mutex) {
  std::thread([app, &figures, &mutex] {
    std::vector<double> tray;
    long before = halvane::testing::resident_kib(::getpid());
    for (int i = 0; i < kTrayRounds; ++i) {
      auto start = std::chrono::steady_clock::now();
      halvane::gui::rebuild_tray(app);
      tray.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    {
      std::lock_guard lock(mutex);
      figures.tray_us = std::move(tray);
      figures.rss_kib["tray_before"] = before;
      figures.rss_kib["tray_after"] = halvane::testing::resident_kib(::getpid());
    }
    app.exit(0);
  }).detach();
}

int run_program() {
  namespace ws = halvane::webshell;
  RunFigures figures;
  std::mutex mutex;
  auto backend = ws::GtkBackend::create();
  if (!backend) {
    std::printf("%s\n", halvane::json::dump_compact(Json{{"failure", backend.error().to_string()}}).c_str());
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
  builder.invoke_handler([&figures, &mutex](ws::Invocation call) {
    const std::string& name = call.request.cmd;
    if (!name.starts_with("bench_")) return halvane::gui::dispatch_command(std::move(call));
    const ws::Json* body = std::get_if<ws::Json>(&call.request.body);
    ws::Json value = body ? body->value("value", ws::Json()) : ws::Json();
    ws::AppHandle app = call.app();
    std::lock_guard lock(mutex);
    if (name == "bench_report") {
      figures.invoke_ms = numbers(value);
    } else if (name == "bench_memory" && value.is_string()) {
      figures.rss_kib[value.get<std::string>()] = halvane::testing::resident_kib(::getpid());
    } else if (name == "bench_emit" && value.is_number_integer()) {
      emit_events(app, value.get<int>());
    } else if (name == "bench_failed") {
      figures.failure = value.is_string() ? value.get<std::string>() : "page failed";
      app.exit(1);
    } else if (name == "bench_done") {
      time_tray_and_exit(app, figures, mutex);
    }
    call.responder.resolve(ws::Json());
    return true;
  });
  auto app = builder.build(halvane::gui::build_context(nullptr));
  if (!app) {
    figures.failure = app.error().to_string();
  } else if (auto result = app->run({}); !result) {
    figures.failure = result.error().to_string();
  }
  runtime.shutdown();
  std::lock_guard lock(mutex);
  std::printf("%s\n", halvane::json::dump_compact(figures.to_json()).c_str());
  return figures.failure.empty() ? 0 : 1;
}

// ---- the parent: runs both kinds of process, takes turns, prints the figures ----

RunFigures run_child(const char* mode) {
  auto ran = halvane::process::run(
      {.program = halvane::paths::current_executable().string(), .args = {mode}, .search_path = false});
  if (!ran) return RunFigures{.failure = std::string(mode) + " did not run: " + ran.error().to_string()};
  auto parsed = halvane::json::parse(ran->stdout_bytes);
  if (!parsed) return RunFigures{.failure = std::string(mode) + " printed no figures"};
  return RunFigures::from_json(*parsed);
}

struct Figures {
  double median = 0;
  double p99 = 0;
};

Figures figures(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// The growth of each step over the reading that it starts from: warm-up to 20,000 invokes, and
// 20,000 invokes to 20,000 events.
void print_memory(const char* who, const RunFigures& run, bool judge, bool& all_met) {
  long warm = run.rss("warm"), invokes = run.rss("invokes_20k"), events = run.rss("events_20k");
  std::printf("    %-8s RSS KiB: warm %ld, invokes 10k %ld / 20k %ld (%+ld), events 10k %ld / 20k %ld (%+ld)", who,
              warm, run.rss("invokes_10k"), invokes, invokes - warm, run.rss("events_10k"), events, events - invokes);
  if (judge) {
    bool met = invokes - warm < kGoalKib && events - invokes < kGoalKib;
    all_met = all_met && met;
    std::printf("   goal < %ld KiB each: %s", kGoalKib, verdict(met));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--bare") return run_bare(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--program") return run_program();
  int runs = 5;
  if (argc > 2 && std::string_view(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));

  halvane::testing::VirtualDisplay display(1280, 800);
  halvane::testing::Sandbox box;
  box.set_env("DISPLAY", display.name());
  box.use_private_desktop_folders();

  std::printf("Round trips: %d in batches of %d after %d warm-up ones, timed in the page; memory (RSS) of each "
              "process after the warm-up, %d and %d invokes, then %d and %d events\n",
              kRounds, kBatch, kWarmUp, kMemoryCalls, 2 * kMemoryCalls, kMemoryCalls, 2 * kMemoryCalls);
  bool memory_met = true;
  std::vector<double> ratios;
  for (int run = 1; run <= runs; ++run) {
    RunFigures bare = run_child("--bare");
    RunFigures program = run_child("--program");
    if (!bare.failure.empty() || !program.failure.empty() || bare.invoke_ms.empty() || program.invoke_ms.empty()) {
      std::fprintf(stderr, "bench_gui_invoke run %d failed: program: %s; bare: %s\n", run, program.failure.c_str(),
                   bare.failure.c_str());
      return 1;
    }
    Figures invoke = figures(program.invoke_ms), plain = figures(bare.invoke_ms), tray = figures(program.tray_us);
    double ratio = plain.median > 0 ? invoke.median / plain.median : 0;
    ratios.push_back(ratio);
    std::printf("run %d:\n", run);
    std::printf("    get_settings page -> bridge -> dispatcher -> page: median %.3f ms, p99 %.3f ms; bare script "
                "message + evaluate_javascript: median %.3f ms, p99 %.3f ms; ratio %.2f (goal <= %.1f: %s)\n",
                invoke.median, invoke.p99, plain.median, plain.p99, ratio, kGoalRatio, verdict(ratio <= kGoalRatio));
    print_memory("program", program, true, memory_met);
    print_memory("bare", bare, false, memory_met);
    std::printf("    rebuild_tray from a thread of its own: median %.1f us, p99 %.1f us; program RSS %+ld KiB over %d "
                "rebuilds\n",
                tray.median, tray.p99, program.rss("tray_after") - program.rss("tray_before"), kTrayRounds);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("Summary over %d runs: invoke / bare median ratio %.2f-%.2f (goal <= %.1f); program growth under %ld KiB "
              "for the invokes and the events in every run: %s\n",
              runs, ratios.front(), ratios.back(), kGoalRatio, kGoalKib, verdict(memory_met));
  return 0;
}
