// The GTK backend on a private X server with real web pages: what reaches the sink from pages of
// the app origin and of another origin (bridge, origin, user agent), answers of the custom schemes from
// another thread, replies handed to the bridge, and refused navigation.

#include "webshell/gtk/gtk_backend.hpp"

#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "testing/support/child_process.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/x_display.hpp"
#include "webshell/app.hpp"
#include "webshell/page_message.hpp"

// Under LeakSanitizer: what GTK, fontconfig, D-Bus and the JavaScript engine keep for the life of
// the process is no leak of ours. Their stacks end inside those libraries (no frame pointers), so
// they are matched by library.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\n";
}

namespace halvane::webshell {
namespace {

using ::testing::Contains;
using ::testing::Not;

constexpr std::string_view kAppOrigin = "halvane-app://localhost";

// A page that tells the sink what it sees, asks the bridge for a reply, listens for an event and,
// once it has come, fetches a file of its own scheme and tries to leave for a scheme that the sink
// refuses.
constexpr std::string_view kAppPage = R"html(<!doctype html><iframe src="other://frame/"></iframe><script>
const post = (m) => document.dispatchEvent(new CustomEvent('__webshell_post', {detail: JSON.stringify(m)}));
post({page: 'app', bridge: typeof window.__WEBSHELL__, agent: navigator.userAgent});
async function leave() {
  const r = await fetch('halvane-app://localhost/missing.json');
  post({status: r.status, header: r.headers.get('x-check'), body: await r.text()});
  location.href = 'blocked://elsewhere/';
}
window.__WEBSHELL__.invoke('echo', {word: 'hello'}).then(async (reply) => {
  post({reply: reply});
  await window.__WEBSHELL__.event.listen('test://ping', (e) => { post({event: e.event, payload: e.payload}); leave(); });
  post({listening: true});
});
</script>)html";

// A page of another origin, and a frame of one inside the app's page: neither can reach the
// channel, neither directly nor through the relay's event.
constexpr std::string_view kOtherPage = R"html(<!doctype html><script>
let direct = 'unreachable';
try { window.webkit.messageHandlers.webshell.postMessage(JSON.stringify({page: 'other'})); direct = 'sent'; } catch (e) {}
document.dispatchEvent(new CustomEvent('__webshell_post', {detail: JSON.stringify({page: 'other', via: 'event'})}));
fetch('other://site/done?bridge=' + typeof window.__WEBSHELL__ + '&channel=' + direct);
</script>)html";
constexpr std::string_view kFramePage = R"html(<!doctype html><script>
const message = JSON.stringify({id: 99, cmd: 'echo', payload: {from: 'frame'}});
try { window.webkit.messageHandlers.webshell.postMessage(message); } catch (e) {}
try { parent.document.dispatchEvent(new CustomEvent('__webshell_post', {detail: message})); } catch (e) {}
document.dispatchEvent(new CustomEvent('__webshell_post', {detail: message}));
</script>)html";

class Sink : public BackendSink {
 public:
  explicit Sink(Backend& backend) : backend_(backend) {}
  ~Sink() override {
    for (auto& worker : workers_) worker.join();
  }

  void ready() override {
    WindowConfig config;
    config.label = "main";
    config.url = std::string(kAppOrigin) + "/";
    config.width = 400;
    config.height = 300;
    PageSetup page;
    page.init_script = std::string(bridge_script());
    page.app_origin = std::string(kAppOrigin);
    page.schemes = {"halvane-app", "other", "blocked"};
    page.user_agent = "HalvaneTest/1.0";
    if (auto status = backend_.create_window(config, page); !status) {
      failure = status.error().to_string();
      backend_.quit();
    }
  }
  bool close_requested(const std::string&) override { return false; }
  void focus_changed(const std::string&, bool) override {}
  void window_destroyed(const std::string&) override {}

  void page_message(const std::string& label, const std::string& origin, const std::string& text) override {
    messages.push_back(origin + " " + text);
    auto message = json::parse(text);
    ASSERT_TRUE(message) << text;
    if (message->contains("cmd")) {
      PageDelivery reply{
          PageDelivery::Kind::Reply, (*message)["id"].get<std::uint64_t>(), true, {}, (*message)["payload"]};
      EXPECT_TRUE(backend_.deliver(label, reply));
    }
    if (message->contains("listening")) {
      PageDelivery event{PageDelivery::Kind::Event, 0, true, "test://ping", Json{{"n", 1}}};
      EXPECT_TRUE(backend_.deliver(label, event));
    }
  }

  // Answers every request from a thread of its own, as the program's responder does.
  void scheme_request(SchemeRequest request, SchemeResponder responder) override {
    requests.push_back(request.uri + " " + request.method + " " + request.window);
    if (request.uri.starts_with("other://site/done")) {
      responder.respond({204, {}, ""});
      backend_.quit();
      return;
    }
    workers_.emplace_back([uri = request.uri, responder] {
      if (uri == std::string(kAppOrigin) + "/") {
        responder.respond({200, {{"content-type", "text/html"}}, std::string(kAppPage)});
      } else if (uri == "other://site/") {
        responder.respond({200, {{"content-type", "text/html"}}, std::string(kOtherPage)});
      } else if (uri == "other://frame/") {
        responder.respond({200, {{"content-type", "text/html"}}, std::string(kFramePage)});
      } else {
        responder.respond({404, {{"content-type", "text/plain"}, {"x-check", "seen"}}, "Not Found"});
      }
    });
  }

  bool navigation_requested(const std::string& label, const std::string& url, bool followed_link) override {
    navigations.push_back(url + (followed_link ? " (followed link)" : ""));
    if (!url.starts_with("blocked:")) return true;
    // Refused; the test goes on on a page of another origin.
    backend_.post([this, label] { EXPECT_TRUE(backend_.navigate(label, "other://site/")); });
    return false;
  }
  void tray_event(const std::string&, const TrayEvent&) override {}
  void menu_event(const std::string&, const std::string&) override {}

  std::string failure;
  std::vector<std::string> messages;
  std::vector<std::string> requests;
  std::vector<std::string> navigations;

 private:
  Backend& backend_;
  std::vector<std::thread> workers_;
};

class GtkBackendTest : public ::testing::Test {
 protected:
  GtkBackendTest() {
    box.set_env("DISPLAY", display.name());
    box.set_env("HOME", (box.root() / "home").string());
    box.set_env("XDG_DATA_HOME", (box.root() / "home/.local/share").string());
    box.set_env("XDG_CACHE_HOME", (box.root() / "home/.cache").string());
    std::filesystem::create_directories(box.root() / "home/.cache");
    std::filesystem::create_directories(box.root() / "home/.local/share");
  }
  testing::VirtualDisplay display;
  testing::Sandbox box;
};

TEST_F(GtkBackendTest, BridgeOnlyInAppPagesWhichGetRepliesAndEventsAndTheirSchemeAnsweredFromAnotherThread) {
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  Sink sink(**backend);
  (*backend)->run(sink);
  ASSERT_EQ(sink.failure, "");

  EXPECT_EQ(
      sink.messages,
      (std::vector<std::string>{
          "halvane-app://localhost {\"page\":\"app\",\"bridge\":\"object\",\"agent\":\"HalvaneTest/1.0\"}",
          "halvane-app://localhost {\"id\":1,\"cmd\":\"echo\",\"payload\":{\"word\":\"hello\"}}",
          "halvane-app://localhost {\"reply\":{\"word\":\"hello\"}}",
          "halvane-app://localhost "
          "{\"id\":2,\"cmd\":\"plugin:event|listen\",\"payload\":{\"event\":\"test://ping\"}}",
          "halvane-app://localhost {\"listening\":true}",
          "halvane-app://localhost {\"event\":\"test://ping\",\"payload\":{\"n\":1}}",
          "halvane-app://localhost {\"status\":404,\"header\":\"seen\",\"body\":\"Not Found\"}",
      }))
      << "only the top frame of the app's page reaches the channel";
  EXPECT_THAT(sink.requests, Contains("other://frame/ GET main"));
  EXPECT_THAT(sink.requests, Contains("other://site/done?bridge=undefined&channel=unreachable GET main"));
  EXPECT_THAT(sink.requests, Contains("halvane-app://localhost/missing.json GET main"));
  EXPECT_THAT(sink.navigations, Contains("blocked://elsewhere/")) << "a script's navigation is no followed link";
  for (const auto& request : sink.requests) EXPECT_FALSE(request.starts_with("blocked:")) << request;
}

// A page whose call carries 64 MiB, then a small call once the first has settled.
constexpr std::string_view kLargeCallPage = R"html(<!doctype html><script>
const post = (m) => document.dispatchEvent(new CustomEvent('__webshell_post', {detail: JSON.stringify(m)}));
window.__WEBSHELL__.invoke('echo', {text: 'x'.repeat(64 * 1024 * 1024)})
  .then(() => post({outcome: 'resolved'}), (reason) => post({outcome: 'rejected', reason: String(reason)}))
  .then(() => window.__WEBSHELL__.invoke('echo', {word: 'after'}))
  .then((reply) => post({after: reply}));
</script>)html";

// Serves kLargeCallPage, answers each call with its arguments and ends the loop at the page's
// last message (or after a minute, failing).
class LargeCallSink : public BackendSink {
 public:
  explicit LargeCallSink(Backend& backend) : backend_(backend) {}

  void ready() override {
    WindowConfig config;
    config.label = "main";
    config.url = std::string(kAppOrigin) + "/";
    PageSetup page;
    page.init_script = std::string(bridge_script());
    page.app_origin = std::string(kAppOrigin);
    page.schemes = {"halvane-app"};
    if (auto status = backend_.create_window(config, page); !status) {
      failure = status.error().to_string();
      return backend_.quit();
    }
    g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<LargeCallSink*>(data);
          self->failure = "the page did not finish within a minute";
          self->backend_.quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  bool close_requested(const std::string&) override { return false; }
  void focus_changed(const std::string&, bool) override {}
  void window_destroyed(const std::string&) override {}
  void page_message(const std::string& label, const std::string&, const std::string& text) override {
    messages.push_back(text.size() > 200 ? "a message of " + std::to_string(text.size()) + " bytes" : text);
    auto message = json::parse(text);
    if (!message) return;
    if (message->contains("cmd")) {
      PageDelivery reply{
          PageDelivery::Kind::Reply, (*message)["id"].get<std::uint64_t>(), true, {}, (*message)["payload"]};
      EXPECT_TRUE(backend_.deliver(label, reply));
    }
    if (message->contains("after")) backend_.quit();
  }
  void scheme_request(SchemeRequest, SchemeResponder responder) override {
    responder.respond({200, {{"content-type", "text/html"}}, std::string(kLargeCallPage)});
  }
  bool navigation_requested(const std::string&, const std::string&, bool) override { return true; }
  void tray_event(const std::string&, const TrayEvent&) override {}
  void menu_event(const std::string&, const std::string&) override {}

  std::string failure;
  std::vector<std::string> messages;

 private:
  Backend& backend_;
};

// The web process keeps a call over the bound from the program: the call is rejected in the page
// with the reason and the bound, and the page's next call is answered as before.
TEST_F(GtkBackendTest, ACallOverTheMessageBoundIsRejectedInThePageAndNeverReachesTheProgram) {
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  LargeCallSink sink(**backend);
  (*backend)->run(sink);
  ASSERT_EQ(sink.failure, "") << ::testing::PrintToString(sink.messages);

  const std::size_t size =
      std::string_view(R"({"id":1,"cmd":"echo","payload":{"text":""}})").size() + (std::size_t{64} << 20);
  EXPECT_EQ(sink.messages,
            (std::vector<std::string>{
                json::dump_compact(Json{{"outcome", "rejected"}, {"reason", page_message::too_large(size)}}),
                R"({"id":2,"cmd":"echo","payload":{"word":"after"}})",
                R"({"after":{"word":"after"}})",
            }));
}

TEST_F(GtkBackendTest, OperationsOnUnknownWindowsAndTraysFailWithTheirName) {
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  auto& gtk = **backend;
  EXPECT_EQ(gtk.show("nowhere").error().to_string(), "no such window: nowhere");
  EXPECT_EQ(gtk.set_tray_tooltip("none", "x").error().to_string(), "no such tray icon: none");

  TraySpec spec{"main-tray",
                "Halvane",
                Image{2, 2, std::vector<std::uint8_t>(16, 0xff)},
                {{MenuEntry::Kind::Item, "quit", "Exit"}}};
  ASSERT_TRUE(gtk.create_tray(spec));
  EXPECT_FALSE(gtk.create_tray(spec));
  EXPECT_TRUE(gtk.set_tray_tooltip("main-tray", "Halvane - Connected"));
  MenuEntry servers{MenuEntry::Kind::Submenu, "", "Connect to...", true, {{MenuEntry::Kind::Item, "server_de", "Germany"}}};
  EXPECT_TRUE(gtk.set_tray_menu("main-tray", {servers, {MenuEntry::Kind::Separator}, {MenuEntry::Kind::Item, "quit", "Exit"}}));
  EXPECT_TRUE(gtk.set_tray_icon("main-tray", Image{22, 22, std::vector<std::uint8_t>(22 * 22 * 4, 0x80)}));
  EXPECT_FALSE(gtk.set_tray_icon("main-tray", Image{22, 22, std::vector<std::uint8_t>(7, 0)}));
  auto monitors = gtk.monitors();
  ASSERT_TRUE(monitors) << monitors.error().to_string();
  ASSERT_FALSE(monitors->empty());
  EXPECT_TRUE(std::any_of(monitors->begin(), monitors->end(), [](const Monitor& m) { return m.primary; }));
  // No notification area runs on this display, so the icon has no place on the screen.
  auto rect = gtk.tray_rect("main-tray");
  ASSERT_TRUE(rect);
  EXPECT_FALSE(rect->has_value());
  EXPECT_TRUE(gtk.remove_tray("main-tray"));
  EXPECT_FALSE(gtk.tray_rect("main-tray"));
}

// Counts the tray's menus and their popup windows until each is freed.
class MenuLifetimes {
 public:
  void watch_live_menus() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
      if (child == nullptr || !GTK_IS_MENU(child)) continue;
      for (GObject* object : {G_OBJECT(child), G_OBJECT(item->data)}) {
        ++alive;
        // Data of an object is let go when the object is freed (weak references go at its destruction).
        g_object_set_data_full(object, "test-lifetime", this,
                               [](gpointer data) { --static_cast<MenuLifetimes*>(data)->alive; });
      }
    }
    g_list_free(toplevels);
  }
  int alive = 0;
};

TEST_F(GtkBackendTest, ReplacedAndRemovedTrayMenusAreFreed) {
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  auto& gtk = **backend;
  MenuEntry servers{MenuEntry::Kind::Submenu, "", "Connect to...", true, {{MenuEntry::Kind::Item, "server_de", "Germany"}}};
  Menu menu{servers, {MenuEntry::Kind::Item, "quit", "Exit"}};
  ASSERT_TRUE(gtk.create_tray(TraySpec{"main-tray", "Halvane", Image{2, 2, std::vector<std::uint8_t>(16, 0xff)}, menu}));
  MenuLifetimes first;
  first.watch_live_menus();
  ASSERT_EQ(first.alive, 4) << "the menu and its submenu, each in its window";
  ASSERT_TRUE(gtk.set_tray_menu("main-tray", menu));
  EXPECT_EQ(first.alive, 0) << "a replaced menu and its submenu are freed";
  MenuLifetimes second;
  second.watch_live_menus();
  ASSERT_EQ(second.alive, 4);
  ASSERT_TRUE(gtk.remove_tray("main-tray"));
  EXPECT_EQ(second.alive, 0) << "a removed tray's menus are freed";
}

// Hosts a tray icon in trayer's notification area, clicks it with xdotool and chooses from its menu.
class TraySink : public BackendSink {
 public:
  explicit TraySink(Backend& backend) : backend_(backend) {}
  ~TraySink() override {
    finish();
    if (clicker_.joinable()) clicker_.join();
    if (watchdog_.joinable()) watchdog_.join();
  }

  void ready() override {
    TraySpec spec{"main-tray",
                  "Halvane",
                  Image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xff)},
                  {{MenuEntry::Kind::Item, "quit", "Exit"}},
                  false};
    if (auto status = backend_.create_tray(spec); !status) {
      failure = status.error().to_string();
      backend_.quit();
      return;
    }
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    backend_.post([this] { wait_for_embedding(); });
    // A click or a key that the X server lost would leave the loop waiting for ever: the test
    // fails instead, with what it saw.
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (finished_changed_.wait_for(lock, std::chrono::seconds(180), [this] { return finished_; })) return;
      backend_.post([this] {
        failure = "no menu choice within 180 s; tray events seen: " + std::to_string(events.size()) +
                  (menu_shown_ ? ", the menu showed" : ", no menu showed");
        backend_.quit();
      });
    });
  }
  bool close_requested(const std::string&) override { return false; }
  void focus_changed(const std::string&, bool) override {}
  void window_destroyed(const std::string&) override {}
  void page_message(const std::string&, const std::string&, const std::string&) override {}
  void scheme_request(SchemeRequest, SchemeResponder) override {}
  bool navigation_requested(const std::string&, const std::string&, bool) override { return true; }
  void tray_event(const std::string& id, const TrayEvent& event) override {
    events.emplace_back(id, event);
    if (event.state != ButtonState::Up || event.button != MouseButton::Left) return;
    {
      std::lock_guard lock(mutex_);
      if (left_released_) return;
      left_released_ = true;
      finished_changed_.notify_all();
    }
    // Then the menu: a right click opens it, and the keyboard picks its first item.
    clicker_.join();
    clicker_ = std::thread([this] {
      // A click the X server lost opens no menu: it is given again.
      for (int click = 0; click < 3 && !menu_shown_; ++click) {
        (void)halvane::process::run({.program = "xdotool", .args = {"click", "3"}});
        // The open menu is the test program's one visible top-level window.
        auto found = halvane::process::run({.program = "xdotool",
                                            .args = {"search", "--sync", "--onlyvisible", "--maxdepth", "1",
                                                     "--classname", "webshell_gtk_tests"},
                                            .timeout = std::chrono::seconds(20)});
        menu_shown_ = found && !found->timed_out && found->exit_code == 0;
      }
      // The menu may show before it has taken the keyboard; keys sent then are lost, so they go
      // again until the choice has come. With one item, a second Down stays on it.
      for (int attempt = 0; attempt < 20 && !finished(); ++attempt) {
        (void)halvane::process::run({.program = "xdotool", .args = {"key", "--delay", "50", "Down", "Return"}});
        std::unique_lock lock(mutex_);
        finished_changed_.wait_for(lock, std::chrono::seconds(1), [this] { return finished_; });
      }
    });
  }
  void menu_event(const std::string& id, const std::string& item) override {
    chosen.emplace_back(id, item);
    finish();
    backend_.quit();
  }

  std::string failure;
  Rect rect;
  std::vector<std::pair<std::string, TrayEvent>> events;
  std::vector<std::pair<std::string, std::string>> chosen;

 private:
  // The icon is placed once the notification area has embedded it and sized it: GTK shows an
  // embedded icon at 1x1 until the area's own allocation reaches it. The X events that do that
  // run between two of these checks.
  void wait_for_embedding() {
    auto placed = backend_.tray_rect("main-tray");
    if (!placed || !*placed || (*placed)->size.width <= 1 || (*placed)->size.height <= 1) {
      if (std::chrono::steady_clock::now() > deadline_) {
        failure = "the notification area never embedded and sized the icon";
        backend_.quit();
        return;
      }
      backend_.post([this] { wait_for_embedding(); });
      return;
    }
    rect = **placed;
    std::string x = std::to_string(rect.position.x + rect.size.width / 2);
    std::string y = std::to_string(rect.position.y + rect.size.height / 2);
    // A click the X server lost is given again until its release has come.
    clicker_ = std::thread([this, x, y] {
      for (int click = 0; click < 3; ++click) {
        (void)halvane::process::run({.program = "xdotool", .args = {"mousemove", x, y, "click", "1"}});
        std::unique_lock lock(mutex_);
        if (finished_changed_.wait_for(lock, std::chrono::seconds(15), [this] { return left_released_ || finished_; }))
          return;
      }
    });
  }

  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    finished_changed_.notify_all();
  }
  bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  Backend& backend_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread clicker_;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  bool left_released_ = false;
  std::atomic<bool> menu_shown_ = false;
};

TEST_F(GtkBackendTest, TrayIconInANotificationAreaTellsItsPlaceReportsClicksAndOpensItsMenu) {
  testing::ChildProcess area("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype",
                                                 "request", "--height", "24", "--SetDockType", "false"});
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  TraySink sink(**backend);
  (*backend)->run(sink);
  ASSERT_EQ(sink.failure, "") << area.output();

  EXPECT_GT(sink.rect.size.width, 0);
  EXPECT_GT(sink.rect.position.x, 640) << "trayer sits at the top right";
  // The left click's press and release, then the press that opened the menu (whose release the
  // menu takes).
  ASSERT_GE(sink.events.size(), 3u);
  for (std::size_t i = 0; i < sink.events.size(); ++i) {
    const auto& [id, event] = sink.events[i];
    EXPECT_EQ(id, "main-tray");
    EXPECT_EQ(event.kind, TrayEvent::Kind::Click);
    EXPECT_EQ(event.button, i < 2 ? MouseButton::Left : MouseButton::Right);
    EXPECT_EQ(event.icon, sink.rect);
    EXPECT_EQ(event.pointer.x, sink.rect.position.x + sink.rect.size.width / 2);
    EXPECT_EQ(event.pointer.y, sink.rect.position.y + sink.rect.size.height / 2);
  }
  EXPECT_EQ(sink.events[0].second.state, ButtonState::Down);
  EXPECT_EQ(sink.events[1].second.state, ButtonState::Up);
  EXPECT_EQ(sink.events[2].second.state, ButtonState::Down);
  EXPECT_EQ(sink.chosen, (std::vector<std::pair<std::string, std::string>>{{"main-tray", "quit"}}));
}

// A sink for tests that only need the loop: runs `on_ready` once it has started.
struct LoopSink : BackendSink {
  std::function<void()> on_ready;
  void ready() override { on_ready(); }
  bool close_requested(const std::string&) override { return false; }
  void focus_changed(const std::string&, bool) override {}
  void window_destroyed(const std::string&) override {}
  void page_message(const std::string&, const std::string&, const std::string&) override {}
  void scheme_request(SchemeRequest, SchemeResponder) override {}
  bool navigation_requested(const std::string&, const std::string&, bool) override { return true; }
  void tray_event(const std::string&, const TrayEvent&) override {}
  void menu_event(const std::string&, const std::string&) override {}
};

TEST_F(GtkBackendTest, MessageDialogAnswersTheChosenButtonOrNoneWhenDismissed) {
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  auto& gtk = **backend;
  std::vector<std::optional<std::size_t>> answers;
  std::vector<std::thread> users;
  // The user types `keys` into the box titled `title` once it shows.
  auto ask = [&](const std::string& title, std::vector<std::string> keys, std::function<void()> then) {
    MessageDialog dialog{MessageDialog::Kind::Warning, title, "Disconnect?", {"Cancel", "OK"}, std::nullopt};
    auto shown = gtk.show_message_dialog(dialog, [&answers, then](std::optional<std::size_t> chosen) {
      answers.push_back(chosen);
      then();
    });
    ASSERT_TRUE(shown) << shown.error().to_string();
    users.emplace_back([name = display.name(), title, keys] {
      auto window = testing::wait_for_window(name, "^" + title + "$", std::chrono::seconds(60));
      ASSERT_TRUE(window);
      std::vector<std::string> args{"windowfocus", "--sync", *window, "key", "--delay", "50"};
      args.insert(args.end(), keys.begin(), keys.end());
      (void)halvane::process::run({.program = "xdotool", .args = args, .env = {{"DISPLAY", name}}});
    });
  };
  LoopSink loop;
  loop.on_ready = [&] {
    ask("First", {"Tab", "Return"}, [&] { ask("Second", {"Escape"}, [&] { gtk.quit(); }); });
  };
  gtk.run(loop);
  for (auto& user : users) user.join();
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{1, std::nullopt}));
}

TEST_F(GtkBackendTest, NotificationWithoutTheDesktopServiceFailsWithTheCause) {
  box.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (box.root() / "no-bus").string());
  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  auto shown = (*backend)->show_notification({"Halvane", "Connected", ""});
  ASSERT_FALSE(shown);
  EXPECT_THAT(shown.error().to_string(),
              ::testing::StartsWith("Failed to reach the session bus for a notification: "));
}

// The notification service reads a notification's body as markup: text from the page or a push
// message reaches it escaped, so that it shows as written. A private session bus on which
// dbus-monitor records the call (nobody serves notifications there, so the call itself fails).
TEST_F(GtkBackendTest, NotificationBodyReachesTheServiceAsText) {
  const auto socket = box.root() / "bus";
  std::ofstream(box.root() / "bus.conf")
      << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
      << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  testing::ChildProcess bus("/usr/bin/dbus-daemon",
                            {"--nofork", "--print-address", "--config-file=" + (box.root() / "bus.conf").string()});
  ASSERT_TRUE(bus.wait_for_output("unix:path=")) << bus.output();
  box.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
  testing::ChildProcess monitor("/usr/bin/dbus-monitor", {"interface='org.freedesktop.Notifications'"});
  ASSERT_TRUE(monitor.wait_for_output("NameLost")) << monitor.output();

  auto backend = GtkBackend::create();
  ASSERT_TRUE(backend) << backend.error().to_string();
  auto shown = (*backend)->show_notification({"Halvane", "<b>50%</b> off & <a href=\"http://x\">more</a>", ""});
  EXPECT_FALSE(shown) << "nobody serves notifications on this bus";
  EXPECT_TRUE(monitor.wait_for_output("member=Notify")) << monitor.output();
  EXPECT_TRUE(monitor.wait_for_output(
      R"(string "&lt;b&gt;50%&lt;/b&gt; off &amp; &lt;a href=&quot;http://x&quot;&gt;more&lt;/a&gt;")"))
      << monitor.output();
}

TEST(UrlOriginTest, IsSchemeAndAuthority) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"halvane-app://localhost/", "halvane-app://localhost"},
      {"halvane-app://localhost", "halvane-app://localhost"},
      {"halvane-app://localhost?x=1#y", "halvane-app://localhost"},
      {"halvane-app://localhost.evil.example/", "halvane-app://localhost.evil.example"},
      {"https://user@host:8443/a/b", "https://host:8443"},
      {"halvane-app://localhost@evil.example/", "halvane-app://evil.example"},
      {"about:blank", ""},
      {"data:text/html,<p>", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

// WebKitWebDriver starts the program with the capabilities' arguments (ours: "--automation") and
// the inspector server's address in WEBKIT_INSPECTOR_SERVER; neither alone switches automation on.
TEST(GtkAutomationTest, OnlyADriversLaunchSwitchesAutomationOn) {
  struct Case {
    std::vector<std::string> args;
    const char* server;
    bool expected;
  };
  const Case cases[] = {
      {{"Halvane", "--automation"}, "127.0.0.1:40123", true},
      {{"Halvane"}, "127.0.0.1:40123", false},
      {{"Halvane", "--automation"}, nullptr, false},
      {{"Halvane", "--automation"}, "", false},
      {{"Halvane", "--automation=1"}, "127.0.0.1:40123", false},
  };
  for (const auto& c : cases) {
    testing::Sandbox box;
    if (c.server != nullptr) box.set_env("WEBKIT_INSPECTOR_SERVER", c.server);
    else box.unset_env("WEBKIT_INSPECTOR_SERVER");
    EXPECT_EQ(automation_requested(c.args), c.expected) << c.args.back() << " " << (c.server ? c.server : "(unset)");
  }
}

}  // namespace
}  // namespace halvane::webshell
