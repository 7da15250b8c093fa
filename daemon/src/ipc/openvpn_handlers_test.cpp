// The OpenVPN methods over the stand-in OpenVPN, the in-process firewall
// stand-in and virtual time.

#include "ipc/openvpn_handlers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "base/fs.hpp"
#include "crypto/saved_config.hpp"
#include "testing/support/daemon/firewall_test_support.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// "command payload" for a success, "command !message" for an error.
std::string describe(const proto::Response& response) {
  return response.command + (response.error ? " !" + response.message : " " + response.payload);
}

// One call's stream, read into `seen` as the context runs.
struct StreamReader {
  // Filled by read_stream and checked by the test body. Both run on the test's thread, the only
  // one that runs the context, so neither field needs a lock.
  std::vector<std::string> seen;
  bool ended = false;
};

// The coroutine shares ownership of `reader`, so a test may drop its own pointer, as
// `until_count(open(...), 5)` does, while the stream is still being read.
asio::awaitable<void> read_stream(asio::awaitable<ResponseStream> call,
                                  std::shared_ptr<StreamReader> reader) {
  ResponseStream stream = co_await std::move(call);
  for (;;) {
    auto item = co_await stream.recv();
    // An empty item means that the stream has closed. A start's stream does not get here while its
    // forwarding tasks still hold a sender.
    if (!item) break;
    reader->seen.push_back(describe(*item));
  }
  reader->ended = true;
}

// Lets a method that returns its stream directly, as openvpn_status does, go through the same
// reader as the coroutine methods.
asio::awaitable<ResponseStream> ready(ResponseStream stream) { co_return std::move(stream); }

// Stands in for reading with the caller's rights: reads with the test's own,
// and keeps what it was asked, or refuses every read when `refusal` is set.
// Once `hold` is called, reads wait until `let_go` (as a slow look-up of the
// caller would).
struct CallerFiles {
  // Guards `asked`, which the pool's threads append to while the test's thread may look at it.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;  // peer, "what path" of each file
  std::optional<std::string> refusal;
  std::promise<void> release;
  std::optional<std::shared_future<void>> held;
  // Counted up on a pool thread and polled from the test's thread, hence atomic. Refused reads
  // count too.
  std::atomic<int> finished = 0;

  // A promise hands out its future once, so a second call in the same test would throw.
  void hold() { held = release.get_future().share(); }
  // May be called at any time and more than once: without a hold, or after an earlier release, it
  // does nothing. The fixture's destructor relies on this, because setting the promise twice would
  // throw.
  void let_go() {
    if (held && held->wait_for(0s) != std::future_status::ready) release.set_value();
  }

  // The returned function keeps a plain pointer to this object, which therefore has to outlive the
  // service context and every read still on the pool.
  CallerFileReader reader() {
    return [this](const CallPeer& peer, const std::vector<NamedFile>& files) -> Result<std::vector<std::string>> {
      std::optional<std::shared_future<void>> wait;
      std::optional<std::string> refused;
      {
        // The request is recorded and the settings are copied under the lock, but the wait comes
        // after it is let go. A held read thus blocks neither a second read nor a test that looks
        // at `asked`.
        std::lock_guard lock(mutex);
        std::vector<std::string> named;
        for (const auto& file : files) named.push_back(std::string(file.what) + " " + file.path.string());
        asked.emplace_back(peer.address, std::move(named));
        wait = held;
        refused = refusal;
      }
      if (wait) wait->wait();
      // A refusal never touches the files, so its text is the whole error that the start reports.
      auto read = refused ? Result<std::vector<std::string>>(fail(*refused)) : read_named_files(files);
      ++finished;
      return read;
    };
  }
};

class OpenVpnHandlersTest : public ::testing::Test {
 protected:
  OpenVpnHandlersTest() {
    fsys::create_directories(resources_);
    fsys::copy_file(testing::bin_dir() / "halvane.openvpn.exe", resources_ / "halvane.openvpn.exe");
    // This folder starts out empty, which the refusal test relies on when it checks that nothing
    // was saved there.
    fsys::create_directories(resource_path_);
    fsys::create_directories(work_);
    write(auth_, "user\npass");
    write_config({"stdout Initialization Sequence Completed"});
  }
  ~OpenVpnHandlersTest() override {
    // The release comes first: a read still held would block its pool thread, and the pool's
    // destructor waits for that thread. The stop then ends a tunnel that the test left running,
    // while the context and the clock still exist to drive it.
    caller_files_.let_go();
    if (openvpn_is_running(*service_.openvpn)) call(openvpn_stop(service_));
  }

  // The temporary stream closes at the end of the statement, so the text is in the file on return.
  // Earlier contents are replaced.
  static void write(const fsys::path& path, const std::string& text) { std::ofstream(path) << text; }

  // A configuration whose server is 10.0.0.1 on TCP 443, playing `script`.
  void write_config(const std::vector<std::string>& script) {
    std::string text = "client\nremote 10.0.0.1 443 tcp\n";
    for (const auto& line : script) text += "#winsim " + line + "\n";
    write(config_path_, text);
  }

  proto::OpenVpnStartRequest request() const {
    return {.resource_path = resource_path_.string(),
            .config_path = config_path_.string(),
            .auth_user_pass = auth_.string(),
            .status_path = status_path_.string(),
            .log_path = "C:\\logs\\openvpn.log"};
  }
  // As "openvpn.enc" keeps it: the paths without what the files hold.
  OpenVpnStartConfig expected_config() const {
    // The daemon saves the folder as resolve_resource_folder returned it, so the expected path is
    // the canonical one, while the other paths stay as the request gave them. `file_hash` stays
    // unset because start_config_of turns an empty hash into no value.
    return {.resource_path = fsys::canonical(resource_path_),
            .config_path = config_path_,
            .auth_user_pass = auth_,
            .status_path = status_path_,
            .log_path = "C:\\logs\\openvpn.log"};
  }
  // As a start keeps it for reconnects: with the bytes read for the caller.
  OpenVpnStartConfig expected_cached_config(const std::string& config_text) const {
    auto config = expected_config();
    config.config_text = config_text;
    config.credentials = "user\npass";
    return config;
  }
  // Reads the file as it is now. A test that rewrites the configuration has to take this text
  // beforehand to compare it with an earlier start.
  std::string config_text() const { return read_named_file({config_path_, "Config"}).value(); }

  // Runs the context, letting the engine's pauses pass in virtual time, until
  // `done` holds; false when that takes more than 20 s of real time.
  bool drive_until(const std::function<bool()>& done) {
    // The limit uses the real clock, since virtual time can jump far ahead within a moment and
    // says nothing about a hang.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // A stopped context runs nothing until it is restarted, so this precedes each poll.
      context_.restart();
      // Ready work goes first, and after any of it `done` is asked again before virtual time
      // moves. That lets a test catch a pause that has just begun, and keeps a timer from firing
      // ahead of work that was already due.
      if (context_.poll() > 0) continue;
      // A pause passes at once; the wait for a child's exit does not.
      if (const auto next = clock_.next_deadline(); next && *next - clock_.now() < kExitWait) {
        // Jumps exactly to the nearest deadline, so timers fire in order. Deadlines kExitWait or
        // more away are left alone: skipping to them would report a child as hung while it is
        // still exiting in real time.
        clock_.advance_to(*next);
        continue;
      }
      context_.restart();
      // What is left depends on a pool thread or a child process. A short real wait lets it arrive
      // without spinning, then the loop looks at `done` and the limit again.
      context_.run_one_for(20ms);
    }
    return true;
  }

  // Opens the call; its stream is read in the background.
  std::shared_ptr<StreamReader> open(asio::awaitable<ResponseStream> call) {
    auto reader = std::make_shared<StreamReader>();
    async::spawn(context_.get_executor(), read_stream(std::move(call), reader), "reader");
    return reader;
  }
  std::shared_ptr<StreamReader> open(ResponseStream stream) { return open(ready(std::move(stream))); }
  // Reads the whole stream of a call that ends by itself.
  std::vector<std::string> call(auto stream) {
    // Suits refusals, stops and status answers. A start that got past its checks keeps its stream
    // open, so calling this on one would run into the 20 s limit.
    auto reader = open(std::move(stream));
    EXPECT_TRUE(drive_until([&] { return reader->ended; })) << "the stream did not end";
    return reader->seen;
  }
  // The stream's messages once it has `count` of them.
  std::vector<std::string> until_count(const std::shared_ptr<StreamReader>& reader, std::size_t count) {
    // One poll can deliver several messages, so the result may hold more than `count`. It holds
    // fewer when the stream ended early or the time ran out.
    EXPECT_TRUE(drive_until([&] { return reader->seen.size() >= count || reader->ended; }))
        << "too few messages";
    return reader->seen;
  }

  std::optional<OpenVpnStartConfig> cached_config() {
    // The outer optional tells whether the read has finished, the inner one whether any start has
    // stored a configuration.
    std::optional<std::optional<OpenVpnStartConfig>> read;
    // The lambda captures nothing and takes the slot as a parameter: parameters live in the
    // coroutine's frame, whereas captures would die with the temporary lambda at the end of this
    // statement.
    async::spawn(
        context_.get_executor(),
        [](OpenVpnConfigSlot slot, std::optional<std::optional<OpenVpnStartConfig>>& out)
            -> asio::awaitable<void> { out = co_await slot->read(); }(service_.openvpn_config, read),
        "slot");
    drive_until([&] { return read.has_value(); });
    return read.value_or(std::nullopt);
  }

  // Turns the kill switch on without a VPN server, so that a server seen later must come from a
  // start. It returns void because the ASSERT macros need that, and a failure leaves only this
  // helper, not the test.
  void enable_kill_switch() {
    std::optional<Status> enabled;
    async::spawn(
        context_.get_executor(),
        [](std::shared_ptr<KillSwitchManager> kill_switch,
           std::optional<Status>& out) -> asio::awaitable<void> {
          out = co_await kill_switch->enable_kill_switch_with_domains(
              kill_switch_config_without_vpn({}, false));
        }(service_.kill_switch, enabled),
        "enable");
    ASSERT_TRUE(drive_until([&] { return enabled.has_value(); }));
    ASSERT_TRUE(*enabled) << enabled->error().to_string();
  }

  // The OpenVPN runs that the stand-in recorded.
  std::size_t openvpn_runs() const {
    const auto runs = fs::read_file_no_follow(box_.winsim_dir() / "openvpn.json");
    if (!runs) return 0;
    return nlohmann::json::parse(*runs).value("runs", nlohmann::json::array()).size();
  }

  std::string status_payload() {
    // The result includes the command word, as describe writes it. The fallback text makes a
    // comparison fail readably when there is not exactly one answer.
    const auto answer = call(openvpn_status(service_));
    return answer.size() == 1 ? answer[0] : "no single answer";
  }

  testing::Sandbox box_;
  testing::LogCapture logs_;
  asio::io_context context_;
  // Keeps the context from stopping for lack of work while the next event is still with a pool
  // thread or a child process.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ = asio::make_work_guard(context_);
  async::TestClock clock_{context_};
  // Declared before the pool: a start that a test leaves behind may still be
  // reading its caller's files on the pool, whose end waits for that read.
  CallerFiles caller_files_;
  // Two threads, because a held read occupies one and the kill switch is given the same pool: a
  // stop must be able to finish while the read is still waiting.
  asio::thread_pool blocking_pool_{2};
  std::shared_ptr<const Branding> branding_ = std::make_shared<const Branding>(load_branding());
  // Declared after the branding, the clock, the pool and the caller files, because its
  // initializers use them.
  ServiceContext service_{
      .openvpn =
          new_openvpn_manager(branding_, async::Broadcast<OpenVpnEvent>(kOpenVpnEventCapacity), clock_),
      .kill_switch = KillSwitchManager::create(
          branding_, blocking_pool_,
          {.netsh = testing_support::in_process_netsh(),
           .resolver = [](const std::string&, std::uint16_t) -> Result<std::vector<asio::ip::address>> {
             // The configuration names its server by address, so a start here needs no look-up.
             return fail("no DNS here");
           }}),
      .openvpn_reconnect = new_reconnect_manager({}, {.clock = &clock_}),
      .openvpn_config = std::make_shared<StartConfigSlot<OpenVpnStartConfig>>(),
      .openvpn_cli_reconnect =
          new_cli_reconnect_controller(default_cli_reconnect_config(), {context_.get_executor(), &clock_}),
      .branding = branding_,
      .clock = &clock_,
      .pong_interval = 60s,
      .blocking_pool = &blocking_pool_,
      .read_caller_files = caller_files_.reader(),
  };
  const CallPeer peer_{"ipv4:127.0.0.1:50000"};
  // `resources_` holds the program's copy of OpenVPN, while `resource_path_` is the data folder
  // that requests name and where "openvpn.enc" is saved.
  const fsys::path resources_ = box_.root() / "ProgramFiles" / "Halvane" / "resources";
  const fsys::path resource_path_ = box_.program_data() / "Halvane" / "res";
  const fsys::path work_ = box_.root() / "work";
  const fsys::path config_path_ = work_ / "config.ovpn";
  const fsys::path auth_ = work_ / "auth.txt";
  const fsys::path status_path_ = "openvpn-status.txt";
};

// The engine broadcasts this line during the start, yet it follows "openvpn-started" on the
// stream: start_and_forward subscribes before the start but forwards only after bring_up has
// returned.
const std::string kStarted = R"(openvpn-stdout {"line":"OpenVPN process started"})";

TEST_F(OpenVpnHandlersTest, StartStreamsTheStartAndTheTunnelsEventsThenStatusAndStopFollowTheTunnel) {
  EXPECT_EQ(status_payload(),
            R"(openvpn-status {"ipv4":[],"ipv6":[],"running":false,"status":"Disconnected"})");

  auto start = open(openvpn_start(service_, peer_, request()));
  // The script's single line yields two "openvpn-connected" messages, since the Connected and the
  // InitializationCompleted events are both answered with that word.
  EXPECT_EQ(until_count(start, 5),
            (std::vector<std::string>{"openvpn-status {}", "openvpn-started {}", kStarted,
                                      "openvpn-connected {}", "openvpn-connected {}"}));
  EXPECT_FALSE(start->ended) << "the stream stays open for the tunnel's later events";
  EXPECT_TRUE(logs_.contains(log::Level::Info, "OpenVPN start request: config=" + config_path_.string()));
  EXPECT_EQ(cached_config(), expected_cached_config(config_text()));
  // The file is saved before the caller's files are read, so it holds their paths and not their
  // contents. The slot for reconnects, checked above, holds both.
  EXPECT_EQ(load_saved_openvpn_config(resource_path_).value(), expected_config());
  EXPECT_EQ(service_.openvpn_reconnect->reconnect_state().kind, ReconnectState::Kind::Connected);
  EXPECT_EQ(status_payload(), R"(openvpn-status {"ipv4":["10.0.0.1"],"ipv6":[],"running":true,)"
                              R"("status":"Connected { ipv4: Some(10.0.0.1), ipv6: None, server: None }"})");

  EXPECT_EQ(call(openvpn_stop(service_)), std::vector<std::string>{"openvpn-stop {}"});
  // openvpn_stop tells the reconnect manager inside the gate's withdrawal, and later connection
  // events pass through `if_up`, so they cannot turn the state back to Connected.
  EXPECT_EQ(service_.openvpn_reconnect->reconnect_state().kind, ReconnectState::Kind::UserDisconnected);
  EXPECT_EQ(until_count(start, 6).back(), R"(openvpn-stdout {"line":"OpenVPN stopped"})");
  // The stop leaves the server addresses listed; only `running` and `status` change.
  EXPECT_EQ(status_payload(),
            R"(openvpn-status {"ipv4":["10.0.0.1"],"ipv6":[],"running":false,"status":"Disconnected"})");
  EXPECT_EQ(cached_config(), expected_cached_config(config_text()))
      << "a stop keeps the configuration for reconnects";
}

TEST_F(OpenVpnHandlersTest, EveryKindOfEventReachesTheStreamAndErrorsDoNotEndIt) {
  write_config({"stdout hello", "stderr WARNING: something",
                "stdout Initialization Sequence Completed With Errors", "stdout AUTH_FAILED",
                "stdout SIGTERM[soft,] received, process exiting", "stdout still here"});
  // Ten messages are due: "openvpn-status", "openvpn-started", the engine's own first line, and
  // seven from the six script lines, because the completion with errors is reported twice.
  auto start = open(openvpn_start(service_, peer_, request()));
  // Standard output and standard error are two pipes: only each one's own order is fixed.
  std::vector<std::string> seen = until_count(start, 10);
  const std::string stderr_line = R"(openvpn-stderr {"line":"WARNING: something"})";
  const auto from_stderr = std::find(seen.begin(), seen.end(), stderr_line);
  ASSERT_NE(from_stderr, seen.end());
  seen.erase(from_stderr);
  // The two completion errors differ in their first letter: the capital one is the text of an
  // error event, the other is the forwarder's own wording for InitializationCompleted with errors.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "openvpn-status {}",
                      "openvpn-started {}",
                      kStarted,
                      R"(openvpn-stdout {"line":"hello"})",
                      "openvpn-error !Initialization completed with errors",
                      "openvpn-error !initialization completed with errors",
                      "openvpn-error !Authentication failed",
                      "openvpn-error !process exiting",
                      R"(openvpn-stdout {"line":"still here"})",
                  }));
}

TEST_F(OpenVpnHandlersTest, AFailedStartReportsItsOwnErrorAndKeepsTheEarlierConfiguration) {
  auto first = open(openvpn_start(service_, peer_, request()));
  until_count(first, 5);
  // Taken before the file is rewritten, to show that the slot keeps the bytes that the first start
  // used.
  const std::string checked = config_text();
  write_config({"stdout changed"});
  fsys::remove(auth_);
  auto second = open(openvpn_start(service_, peer_, request()));
  const auto seen = until_count(second, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"openvpn-status {}",
                                            "openvpn-error !Auth file not found: " + auth_.string()}));
  EXPECT_EQ(cached_config(), expected_cached_config(checked)) << "reconnects keep the bytes of the last start";
  // The second start reset the reconnect manager before its read failed, and no connection event
  // has come since.
  EXPECT_EQ(service_.openvpn_reconnect->reconnect_state().kind, ReconnectState::Kind::Idle);
}

TEST_F(OpenVpnHandlersTest, EachStartReadsTheNamedFilesForItsOwnCaller) {
  // The order is that of named_files, configuration first, and the form is the one that
  // CallerFiles::reader records.
  const std::vector<std::string> named = {"Config " + config_path_.string(), "Auth " + auth_.string()};
  until_count(open(openvpn_start(service_, peer_, request())), 5);
  call(openvpn_stop(service_));
  const CallPeer other{"ipv6:[::1]:50001"};
  // A different peer from the one that saved the configuration, to show that the rights used are
  // those of the present caller.
  until_count(open(openvpn_start_from_file(service_, other, {.resource_path = resource_path_.string()})), 5);
  call(openvpn_stop(service_));
  {
    std::lock_guard lock(caller_files_.mutex);
    EXPECT_EQ(caller_files_.asked, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                                       {peer_.address, named}, {other.address, named}}));
  }

  // Set without the lock, which is sound because both earlier reads have finished and the next one
  // has not been opened.
  caller_files_.refusal = "Cannot identify the calling process";
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file);
    auto refused = open(from_file ? openvpn_start_from_file(service_, peer_, {.resource_path = resource_path_.string()})
                                  : openvpn_start(service_, peer_, request()));
    // "openvpn-status" still comes first because both start tasks send it before they read the
    // files.
    EXPECT_EQ(until_count(refused, 2), (std::vector<std::string>{"openvpn-status {}",
                                                                 "openvpn-error !Cannot identify the calling process"}));
    EXPECT_FALSE(openvpn_is_running(*service_.openvpn)) << "nothing starts for a caller whose files were not read";
  }
}

TEST_F(OpenVpnHandlersTest, StartFromFileStartsAgainFromTheSavedConfiguration) {
  auto first = open(openvpn_start(service_, peer_, request()));
  until_count(first, 5);
  call(openvpn_stop(service_));

  auto again = open(openvpn_start_from_file(service_, peer_, {.resource_path = resource_path_.string()}));
  EXPECT_EQ(until_count(again, 5),
            (std::vector<std::string>{"openvpn-status {}", "openvpn-started {}", kStarted,
                                      "openvpn-connected {}", "openvpn-connected {}"}));
  EXPECT_TRUE(
      logs_.contains(log::Level::Info, "OpenVPN start from file: resource_path=" + resource_path_.string()));

  // Lies inside the daemon's data folder and exists, so it passes the folder check and the start
  // fails only when it loads the configuration. That comes before "openvpn-status", hence the
  // single message.
  const fsys::path empty = box_.program_data() / "Halvane" / "empty";
  fsys::create_directories(empty);
  auto missing = open(openvpn_start_from_file(service_, peer_, {.resource_path = empty.string()}));
  EXPECT_EQ(until_count(missing, 1),
            std::vector<std::string>{"openvpn-error !Failed to load config: No saved config found"});
  EXPECT_FALSE(missing->ended) << "the reconnect companion keeps the stream open";
}

TEST_F(OpenVpnHandlersTest, RefusalsAnswerOnceWithTheirTextAndWriteNothing) {
  const std::string at_limit(4096, 'a');
  const std::string over_limit(4097, 'a');
  // 2049 characters of two bytes each make 4098 bytes: over the limit of 4096 when bytes are
  // counted, well under it when characters are.
  const std::string two_byte_chars = [] {
    std::string text;
    for (int i = 0; i < 2049; ++i) text += "\xc3\xa9";
    return text;
  }();
  const fsys::path outside = box_.root() / "outside";
  fsys::create_directories(outside);
  // The link itself lies in the daemon's folder but leads out of it, so a check of the path's text
  // alone would accept it.
  const fsys::path link = box_.program_data() / "Halvane" / "link";
  fsys::create_directory_symlink(outside, link);

  struct Case {
    std::string name;
    std::function<void(proto::OpenVpnStartRequest&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"status_path over", [&](auto& r) { r.status_path = over_limit; },
       "status_path too long (max 4096 chars)"},
      {"bytes, not characters", [&](auto& r) { r.log_path = two_byte_chars; },
       "log_path too long (max 4096 chars)"},
      {"first in order",
       [&](auto& r) {
         // `config_path` is checked first and passes with exactly 4096 bytes. Of the two fields
         // that are too long, `resource_path` is checked before `file_hash`, so it is the one
         // named, whatever the order of assignment here.
         r.file_hash = over_limit;
         r.resource_path = over_limit;
         r.config_path = at_limit;
       },
       "resource_path too long (max 4096 chars)"},
      {"cli_mode executable", [&](auto& r) { r.cli_mode = proto::CliModeConfig{.executable = over_limit}; },
       "cli_mode.executable too long (max 4096 chars)"},
      {"cli_mode args, disabled too",
       [&](auto& r) { r.cli_mode = proto::CliModeConfig{.args = std::vector<std::string>(51, "x")}; },
       "cli_mode.args too many (max 50)"},
      {"cli_mode arg",
       [&](auto& r) {
         r.cli_mode = proto::CliModeConfig{.args = {"x", over_limit}};
       },
       "cli_mode arg too long (max 4096 chars)"},
      {"resource_path outside", [&](auto& r) { r.resource_path = outside.string(); },
       "resource_path \"" + outside.string() + "\" lies outside the daemon's folders"},
      {"resource_path through a link", [&](auto& r) { r.resource_path = link.string(); },
       "resource_path \"" + link.string() + "\" lies outside the daemon's folders"},
      {"resource_path missing", [&](auto& r) { r.resource_path = (resource_path_ / "nope").string(); },
       "resource_path \"" + (resource_path_ / "nope").string() + "\" is not an existing folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = request();
    c.change(changed);
    EXPECT_EQ(call(openvpn_start(service_, peer_, changed)),
              std::vector<std::string>{"openvpn-error !" + c.message});
  }
  // These refusals come before save_start_config, so neither folder may hold an "openvpn.enc".
  for (const fsys::path& folder : {outside, resource_path_}) {
    EXPECT_TRUE(fsys::is_empty(folder)) << folder;
  }
  EXPECT_FALSE(openvpn_is_running(*service_.openvpn));

  EXPECT_EQ(call(openvpn_start_from_file(service_, peer_, {.resource_path = over_limit})),
            std::vector<std::string>{"openvpn-error !resource_path too long (max 4096 chars)"});
  EXPECT_EQ(call(openvpn_start_from_file(service_, peer_, {.resource_path = link.string()})),
            std::vector<std::string>{"openvpn-error !resource_path \"" + link.string() +
                                     "\" lies outside the daemon's folders"});
}

TEST_F(OpenVpnHandlersTest, AnInvalidCommandLineToolIsRefusedAfterTheConfigurationIsSaved) {
  auto changed = request();
  changed.cli_mode = proto::CliModeConfig{.enabled = true, .executable = "tools\\halvane-cli.exe"};
  const auto answer = call(openvpn_start(service_, peer_, changed));
  ASSERT_EQ(answer.size(), 1u);
  // Only the beginning is compared, since `rfind` with position 0 matches at the start alone; the
  // rest of the reason is left open.
  EXPECT_EQ(answer[0].rfind("openvpn-error !cli_mode.executable invalid: executable ", 0), 0u) << answer[0];
  EXPECT_EQ(load_saved_openvpn_config(resource_path_).value(), expected_config());
  EXPECT_FALSE(openvpn_is_running(*service_.openvpn));
}

TEST_F(OpenVpnHandlersTest, AnEnabledToolArmsTheCommandLinePhaseAndAGivenUpReconnectReachesEveryOpenStream) {
  const fsys::path tool = box_.root() / "ProgramFiles" / "Halvane" / "halvane-cli";
  write(tool, "tool");
  auto changed = request();
  changed.cli_mode = proto::CliModeConfig{.enabled = true, .args = {"up"}, .max_retries = 2};
  auto start = open(openvpn_start(service_, peer_, changed));
  until_count(start, 5);
  // Also kept to arm the phase again by hand further down.
  const CliReconnectConfig armed = service_.openvpn_cli_reconnect->cli_reconnect_config();
  EXPECT_TRUE(armed.enabled);
  EXPECT_EQ(armed.executable, fsys::canonical(tool));
  EXPECT_EQ(armed.args, std::vector<std::string>{"up"});
  EXPECT_EQ(armed.max_retries, 2u);

  auto from_file = open(openvpn_start_from_file(service_, peer_, {.resource_path = resource_path_.string()}));
  until_count(from_file, 5);
  EXPECT_TRUE(service_.openvpn_cli_reconnect->cli_reconnect_config().enabled)
      << "a start from the file leaves the command-line phase alone";

  // Sets the state directly rather than playing out failed attempts. Each start spawned its own
  // forwarder for the shared reconnect manager, so both streams must report it.
  service_.openvpn_reconnect->set_reconnect_state({.kind = ReconnectState::Kind::Failed});
  const std::string failed =
      R"(vpn-reconnect-failed {"action":"request-new-server-config","attempt":0,"max_attempts":5,)"
      R"("protocol":"openvpn","reason":"reconnect-failed"})";
  for (const auto& stream : {start, from_file}) {
    // Other messages may come before or after this one, so it is counted rather than looked for at
    // a fixed position.
    drive_until([&] { return std::ranges::count(stream->seen, failed) == 1; });
    EXPECT_EQ(std::ranges::count(stream->seen, failed), 1) << ::testing::PrintToString(stream->seen);
  }

  call(openvpn_stop(service_));
  EXPECT_FALSE(service_.openvpn_cli_reconnect->cli_reconnect_config().enabled) << "a stop ends the phase";

  service_.openvpn_cli_reconnect->set_cli_reconnect_config(armed);
  // One message is enough: openvpn_start resets the watcher before it returns its stream.
  until_count(open(openvpn_start(service_, peer_, request())), 1);
  EXPECT_FALSE(service_.openvpn_cli_reconnect->cli_reconnect_config().enabled)
      << "a start without cli_mode resets the phase";
}

TEST_F(OpenVpnHandlersTest, AnEnabledKillSwitchFollowsTheServerAcrossStartAndStop) {
  enable_kill_switch();

  auto start = open(openvpn_start(service_, peer_, request()));
  // bring_up updates the kill switch before "openvpn-started" is sent, so the server can be
  // checked after two messages.
  until_count(start, 2);
  EXPECT_EQ(service_.kill_switch->read_kill_switch_status().vpn_server, asio::ip::make_address("10.0.0.1"));
  call(openvpn_stop(service_));
  EXPECT_TRUE(service_.kill_switch->is_kill_switch_enabled());
  EXPECT_EQ(service_.kill_switch->read_kill_switch_status().vpn_server, std::nullopt);

  // Makes the first firewall rule added after this point fail, which hits the kill-switch update
  // of the next start.
  testing_support::write_faults(R"({"netsh advfirewall firewall add": {"nth": 1, "error": 5}})");
  auto again = open(openvpn_start(service_, peer_, request()));
  const auto seen = until_count(again, 2);
  // Events of the tunnel may already have followed, so only the first two messages are compared.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
            (std::vector<std::string>{"openvpn-status {}", "openvpn-started {}"}));
  const auto warnings = logs_.messages(log::Level::Warn);
  EXPECT_EQ(
      std::ranges::count_if(warnings,
                            [](const std::string& line) {
                              return line.starts_with("Failed to update kill switch after OpenVPN start: ");
                            }),
      1)
      << ::testing::PrintToString(warnings);
  EXPECT_TRUE(openvpn_is_running(*service_.openvpn)) << "the tunnel stays up";
}

const std::string kCancelled = "openvpn-error !OpenVPN start cancelled by a stop";

TEST_F(OpenVpnHandlersTest, AStopCancelsAStartStillReadingItsCallersFilesAndNothingComesUpAfterIt) {
  enable_kill_switch();
  caller_files_.hold();
  auto start = open(openvpn_start(service_, peer_, request()));
  // "openvpn-status" is sent before the read begins, so the start is now on its way into the held
  // read.
  until_count(start, 1);
  // The stop can finish although the read is still held, because a start takes the engine's turn
  // only after its files are read.
  EXPECT_EQ(call(openvpn_stop(service_)), std::vector<std::string>{"openvpn-stop {}"});
  EXPECT_EQ(until_count(start, 2), (std::vector<std::string>{"openvpn-status {}", kCancelled}))
      << "the start ends at the stop, not when its read does";

  caller_files_.let_go();
  ASSERT_TRUE(drive_until([&] { return caller_files_.finished == 1; }));
  // One more round after the read has finished, so that anything its late result might set off has
  // run before the checks below.
  context_.restart();
  context_.poll();
  EXPECT_EQ(openvpn_runs(), 0u) << "no OpenVPN was launched";
  EXPECT_EQ(status_payload(),
            R"(openvpn-status {"ipv4":[],"ipv6":[],"running":false,"status":"Disconnected"})");
  EXPECT_EQ(service_.openvpn_reconnect->reconnect_state().kind, ReconnectState::Kind::UserDisconnected);
  EXPECT_EQ(service_.kill_switch->read_kill_switch_status().vpn_server, std::nullopt);
  EXPECT_EQ(cached_config(), std::nullopt);
}

TEST_F(OpenVpnHandlersTest, AStopDuringThePauseAfterAnEarlierInstanceCancelsTheStartBeforeItsLaunch) {
  until_count(open(openvpn_start(service_, peer_, request())), 5);
  auto second = open(openvpn_start(service_, peer_, request()));
  // The second start has stopped the first OpenVPN and waits before its launch.
  ASSERT_TRUE(drive_until([&] {
    // The nearest deadline being the full pause away means that the pause has just begun and no
    // virtual time has passed since.
    const auto next = clock_.next_deadline();
    return next && *next - clock_.now() == kPauseAfterEarlierInstance;
  }));
  EXPECT_EQ(call(openvpn_stop(service_)), std::vector<std::string>{"openvpn-stop {}"});
  EXPECT_EQ(until_count(second, 2), (std::vector<std::string>{"openvpn-status {}", kCancelled}));
  // The one run is the first start's.
  EXPECT_EQ(openvpn_runs(), 1u) << "the second start launched nothing";
  EXPECT_FALSE(openvpn_is_running(*service_.openvpn));
}

}  // namespace
}  // namespace halvane::daemon
