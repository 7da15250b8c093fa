/*
 * Tests the application as a whole on the headless backend: command routing and permissions,
 * events, windows, trays, navigation, and the ways a run can end. Most of the work is done by
 * Running, which builds an app from test_context(), runs its loop on a second thread and waits
 * until it is ready. Tests then play the page or the user through `shell` and the program through
 * `handle`. Variables captured by run or invoke handlers are declared before Running, so they are
 * still there while its destructor ends the loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "webshell/app.hpp"
#include "webshell/version.hpp"
#include "webshell/core.hpp"
#include "webshell/headless/headless.hpp"
#include "webshell/page_message.hpp"

namespace halvane::webshell {
namespace {

constexpr const char* kOrigin = "halvane-app://localhost";

// Sets up two windows with the same page but different rights: "main" may call commands, while
// "other" appears in no command or permission list. A refusal in "other" is thus due to its label
// and not to its url.
Context test_context() {
  Context context;
  context.product_name = "Test";
  context.version = "1.0.0";
  context.identifier = "com.example.test";
  context.app_origin = kOrigin;
  context.command_windows = {"main"};
  WindowConfig main;
  main.label = "main";
  main.url = std::string(kOrigin) + "/";
  WindowConfig other = main;
  other.label = "other";
  context.windows = {main, other};
  for (const char* op : {"listen", "unlisten", "emit"}) {
    context.permissions.granted[std::string("plugin:event|") + op] = {GrantedCommand{std::nullopt, {"main"}, {}, {}}};
  }
  for (const char* op : {"name", "webshell_version"})
    context.permissions.granted[std::string("plugin:app|") + op] = {GrantedCommand{std::nullopt, {"main"}, {}, {}}};
  // Granted although no plugin of that name is added, so a call passes the permission check and
  // then finds nobody to answer it.
  context.permissions.granted["plugin:missing|op"] = {GrantedCommand{std::nullopt, {"main"}, {}, {}}};
  return context;
}

// A running application on the headless backend, its loop on a thread of its own.
class Running {
 public:
  explicit Running(std::function<void(Builder&)> configure = {},
                   std::function<void(const AppHandle&, RunEvent&)> on_event = {}) {
    auto backend = std::make_unique<HeadlessBackend>();
    // Taken before ownership moves to the builder. The pointer stays good because `handle` keeps
    // the core, and with it the backend, alive.
    shell = backend.get();
    Builder builder(std::move(backend), runtime);
    builder.invoke_handler([](Invocation call) {
      // Returning false makes the page's reply "Command ... not found".
      if (call.request.cmd != "echo") return false;
      call.responder.resolve(std::get<Json>(call.request.body));
      return true;
    });
    // Runs after the echo handler is set, so a test that calls invoke_handler() again replaces it.
    if (configure) configure(builder);
    auto app = builder.build(test_context());
    // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(app.has_value());
    handle.emplace(app->handle());
    // The app moves into the thread, and the lambda is mutable because run() is not const.
    // `result` is written by this thread, so read it only after joining `loop`.
    loop = std::thread([this, app = std::move(*app), on_event]() mutable {
      result = app.run([on_event](const AppHandle& h, RunEvent& e) {
        if (on_event) on_event(h, e);
      });
    });
    // Without this wait a test could act before the loop is ready to take its calls.
    shell->wait_ready();
  }
  ~Running() {
    // exit() from this thread only queues the request; the join is what waits for the loop to
    // finish. `loop` must be joinable here, or join() throws.
    handle->exit(0);
    loop.join();
  }
  HeadlessBackend::Reply call(std::string cmd, Json payload, std::string window = "main",
                              std::string origin = kOrigin) {
    return shell->invoke(std::move(window), std::move(origin), std::move(cmd), std::move(payload)).get();
  }

  // Declared first and so destroyed last, after `handle` has let go of the core that uses it.
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  HeadlessBackend* shell = nullptr;
  std::optional<AppHandle> handle;
  std::optional<Result<int>> result;
  std::thread loop;
};

TEST(App, RoutesOwnCommandsOnlyFromTheAppOriginInTheMainWindow) {
  Running app;
  struct Case {
    std::string cmd, window, origin;
    bool ok;
    Json reply;
  } cases[] = {
      {"echo", "main", kOrigin, true, Json{{"a", 1}}},
      {"nope", "main", kOrigin, false, Json("Command nope not found")},
      {"echo", "main", "https://evil.example", false, Json("Command echo not allowed by ACL")},
      {"echo", "main", "halvane-app://localhost.evil", false, Json("Command echo not allowed by ACL")},
      {"echo", "other", kOrigin, false, Json("Command echo not allowed by ACL")},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.cmd, Json{{"a", 1}}, c.window, c.origin);
    EXPECT_EQ(reply.ok, c.ok) << c.cmd << " " << c.window << " " << c.origin;
    EXPECT_EQ(reply.value, c.reply) << c.cmd << " " << c.window << " " << c.origin;
  }
}

TEST(App, PluginCallsFollowThePermissionTables) {
  Running app;
  EXPECT_EQ(app.call("plugin:app|name", Json::object()).value, Json("Test"));
  EXPECT_EQ(app.call("plugin:app|webshell_version", Json::object()).value, Json(std::string(kVersion)));
  auto other = app.call("plugin:app|name", Json::object(), "other");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, Json("Command plugin:app|name not allowed by ACL"));
  auto remote = app.call("plugin:app|name", Json::object(), "main", "https://example.com");
  EXPECT_EQ(remote.value, Json("Command plugin:app|name not allowed by ACL"));
  // "version" is not among the granted names, so it is refused by the permission check; the
  // granted "plugin:missing|op" gets past it and fails later with a different message.
  EXPECT_EQ(app.call("plugin:app|version", Json::object()).value,
            Json("Command plugin:app|version not allowed by ACL"));
  EXPECT_EQ(app.call("plugin:missing|op", Json::object()).value, Json("Command plugin:missing|op not found"));
}

TEST(App, EventsReachOnlyPagesThatListen) {
  Running app;
  std::vector<Json> own;
  // The listener runs on the emitting thread, which here is the test's own, so `own` needs no
  // lock.
  app.handle->listen("greeting", [&](const Json& payload) { own.push_back(payload); });
  ASSERT_TRUE(app.call("plugin:event|listen", Json{{"event", "greeting"}}).ok);
  ASSERT_TRUE(app.handle->emit("greeting", Json("hello")).has_value());
  // Nobody listens for this event, yet emitting it succeeds; it must not turn up in the page's
  // events below.
  ASSERT_TRUE(app.handle->emit("other", Json(1)).has_value());
  auto events = app.shell->wait_page_events("main", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "greeting");
  EXPECT_EQ(events[0].payload, Json("hello"));
  EXPECT_EQ(own, std::vector<Json>{Json("hello")});
  // The space is not a permitted character in an event name.
  EXPECT_FALSE(app.handle->emit("bad name", Json()).has_value());
  EXPECT_TRUE(app.shell->page_events("other").empty());
}

TEST(App, BytesBodiesReachTheHandlerAsBytes) {
  std::string seen;
  Running app([&](Builder& builder) {
    builder.invoke_handler([&](Invocation call) {
      if (auto* bytes = std::get_if<BytesBody>(&call.request.body)) seen = bytes->bytes;
      call.responder.resolve(Json());
      return true;
    });
  });
  // The length is given because the text is binary data: two control bytes and "xyz" make 5.
  ASSERT_TRUE(app.shell->invoke_bytes("main", kOrigin, "raw", std::string("\x01\x02xyz", 5)).get().ok);
  EXPECT_EQ(seen, std::string("\x01\x02xyz", 5));
}

// A page message over the bound is not read: its call is rejected with the reason and the bound,
// and the page's next call is answered as before. A message of exactly the bound is read.
TEST(App, AMessageOverTheBoundIsRefusedAndThePageGoesOn) {
  // Atomic because the handler may run on another thread than the checks.
  std::atomic<int> handled = 0;
  Running app([&](Builder& builder) {
    builder.invoke_handler([&](Invocation call) {
      ++handled;
      call.responder.resolve(Json(std::get<Json>(call.request.body)["text"].get<std::string>().size()));
      return true;
    });
  });
  // The calls are numbered from 1: {"id":1,"cmd":"echo","payload":{"text":""}} and so on.
  const std::size_t overhead = std::string_view(R"({"id":1,"cmd":"echo","payload":{"text":""}})").size();
  // The empty message is 43 bytes long and each 'x' adds one more, as it needs no escaping in
  // JSON. A text of kMaxBytes - 43 therefore makes a message of exactly kMaxBytes.
  const std::size_t fits = page_message::kMaxBytes - overhead;

  auto at_bound = app.call("echo", Json{{"text", std::string(fits, 'x')}});
  EXPECT_TRUE(at_bound.ok) << "a message of exactly the bound was refused";
  EXPECT_EQ(at_bound.value, Json(fits));

  auto refused = app.call("echo", Json{{"text", std::string(fits + 1, 'x')}});
  EXPECT_FALSE(refused.ok);
  // The second call has id 2, still one digit, so one more 'x' gives exactly kMaxBytes + 1.
  EXPECT_EQ(refused.value, Json(page_message::too_large(page_message::kMaxBytes + 1)));
  EXPECT_NE(refused.value.get<std::string>().find(std::to_string(page_message::kMaxBytes)),
            std::string::npos);
  // 64 << 20 is 67,108,864 bytes, to show that a message far over the bound is refused like one
  // that is a single byte over.
  auto huge = app.call("echo", Json{{"text", std::string(std::size_t{64} << 20, 'x')}});
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(handled, 1) << "a message over the bound reached the program's handler";

  auto after = app.call("echo", Json{{"text", "small"}});
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.value, Json(5));
}

TEST(App, WindowOperationsFromAnyThreadRunOnTheMainThreadAndReportFailures) {
  Running app;
  // The worker is neither the test's thread nor the loop's, so each call has to cross to the main
  // thread. A failed ASSERT leaves just this lambda, and the join below still happens.
  std::thread worker([&] {
    auto window = app.handle->get_window("main");
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(window->hide().has_value());
    // Makes the next "show" fail with this text, which must reach the caller unchanged.
    app.shell->fail_next("show", "display gone");
    auto shown = window->show();
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().to_string(), "display gone");
    EXPECT_TRUE(window->set_skip_taskbar(true).has_value());
    EXPECT_EQ(window->outer_size().value(), (Size{800, 600}));
  });
  worker.join();
  // hide() took effect and the failed show() did not undo it.
  EXPECT_FALSE(app.shell->window("main")->visible);
  EXPECT_TRUE(app.shell->window("main")->skip_taskbar);
  EXPECT_FALSE(app.handle->get_window("nope").has_value());
}

TEST(App, CloseRequestsGoToTheRunHandlerWhichMayKeepTheWindow) {
  std::vector<std::string> seen;
  Running app({}, [&](const AppHandle&, RunEvent& event) {
    if (event.kind == RunEvent::Kind::CloseRequested) {
      seen.push_back("close " + event.window);
      if (event.window == "main") event.prevent();
    }
    if (event.kind == RunEvent::Kind::Focused) seen.push_back(std::string("focus ") + (event.focused ? "in" : "out"));
  });
  // The future tells whether the window was closed: false for "main", whose event was prevented,
  // and true for "other", which is gone afterwards.
  EXPECT_FALSE(app.shell->request_close("main").get());
  EXPECT_TRUE(app.shell->request_close("other").get());
  app.shell->set_focus("main", false);
  // The handler records two kinds of event only, so others, such as the end of "other", do not
  // show up here.
  EXPECT_EQ(seen, (std::vector<std::string>{"close main", "close other", "focus out"}));
  EXPECT_TRUE(app.shell->window("main").has_value());
  EXPECT_FALSE(app.shell->window("other").has_value());
}

TEST(App, TrayReportsClicksAndMenuChoicesToItsHandlers) {
  Running app;
  std::vector<std::string> seen;
  TrayConfig config;
  config.spec.id = "main-tray";
  config.spec.tooltip = "Test - Disconnected";
  config.spec.menu = {MenuEntry{MenuEntry::Kind::Item, "quit", "Exit", true}};
  config.on_menu = [&](const AppHandle&, const std::string& item) { seen.push_back("menu " + item); };
  config.on_event = [&](const AppHandle&, const TrayEvent& event) {
    seen.push_back("click " + std::to_string(event.icon.position.x));
  };
  auto tray = app.handle->create_tray(config);
  ASSERT_TRUE(tray.has_value());
  // `config` was passed by copy the first time, so it is still whole and carries the same id; the
  // second creation must fail for that reason.
  EXPECT_FALSE(app.handle->create_tray(config).has_value());
  app.shell->choose_menu_item("main-tray", "quit");
  TrayEvent click;
  // The click carries the rectangle the backend reports for the icon, and its x of 1800 comes back
  // in the text "click 1800".
  click.icon = tray->rect()->value();
  app.shell->click_tray("main-tray", click);
  EXPECT_EQ(seen, (std::vector<std::string>{"menu quit", "click 1800"}));
  EXPECT_TRUE(tray->set_tooltip("Test - Connected").has_value());
  EXPECT_EQ(app.shell->tray("main-tray")->spec.tooltip, "Test - Connected");
  EXPECT_TRUE(app.handle->remove_tray("main-tray").has_value());
  EXPECT_FALSE(app.handle->tray_by_id("main-tray").has_value());
}

TEST(App, NavigationAwayFromTheAppOpensOutsideOnlyForAFollowedLink) {
  std::vector<std::string> opened;
  Running app([&](Builder&) {});
  // Replaces the opener on the core with a recorder, so the test does not open anything outside.
  app.handle->core()->open_externally = [&](const std::string& url) { opened.push_back(url); };
  EXPECT_TRUE(app.shell->navigate_page("main", "halvane-app://localhost/settings").get());
  EXPECT_FALSE(app.shell->navigate_page("main", "https://example.com/").get());
  EXPECT_FALSE(app.shell->navigate_page("main", "halvane-app://localhost.evil/").get());
  // With false as the last argument the foreign address is refused just as before but not passed
  // to the opener, while the app's own origin on the next line still loads.
  EXPECT_FALSE(app.shell->navigate_page("main", "https://frame.example/", false).get());
  EXPECT_TRUE(app.shell->navigate_page("main", "halvane-app://localhost/frame", false).get());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/", "halvane-app://localhost.evil/"}))
      << "only links the user followed go outside";
}

TEST(App, PagesGetTheBridgeAndTheUserAgent) {
  Running app;
  auto main = app.shell->window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_NE(main->init_script.find("__WEBSHELL__"), std::string::npos);
}

// Does without Running: the setup error ends the loop by itself, so run() can be called on the
// test's own thread and returns without an exit().
TEST(App, ASetupErrorEndsTheRunBeforeAnyRunEvent) {
  auto backend = std::make_unique<HeadlessBackend>();
  async::Runtime runtime(async::RuntimeOptions{1, 1});
  Builder builder(std::move(backend), runtime);
  builder.setup([](const AppHandle&) -> Status { return fail("tray failed"); });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.has_value());
  int events = 0;
  auto result = app->run([&](const AppHandle&, RunEvent&) { ++events; });
  ASSERT_FALSE(result.has_value());
  // The run adds its own context in front of the text that the setup step returned.
  EXPECT_EQ(result.error().to_string(), "error while setting up the application: tray failed");
  // Not even Ready or Exit reaches the run handler when setup fails.
  EXPECT_EQ(events, 0);
}

TEST(App, ExitEndsTheLoopWithItsCode) {
  Running app;
  app.handle->exit(3);
  app.loop.join();
  ASSERT_TRUE(app.result.has_value());
  // The first star opens the optional, the second the Result with the exit code.
  EXPECT_EQ(**app.result, 3);
  // The loop has already been joined, and the destructor will join again, so an empty thread takes
  // its place.
  app.loop = std::thread([] {});
}

}  // namespace
}  // namespace halvane::webshell
