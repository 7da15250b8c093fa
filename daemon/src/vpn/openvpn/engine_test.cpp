/*
 * Runs the OpenVPN manager against a real child process and checks what comes out: events,
 * connection status, kill switch target, status JSON and the files left on disk. A test writes a
 * configuration whose "#winsim" comments are the child's script, start() reads the files and runs
 * start_openvpn on the fixture's io_context, and the child's output returns through the broadcast
 * receiver, where events_until turns it into text to compare. Nothing runs in the background: the
 * engine moves on only while drive_until turns the context, with its short pauses skipped in
 * virtual time. Tests that loop over cases share one manager and one receiver, so a started child
 * has to be stopped, and its events read, before the next case begins.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/async/broadcast.hpp"
#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "testing/support/child_process.hpp"
#include "testing/support/sandbox.hpp"
#include "vpn/openvpn/manager.hpp"
#include "vpn/openvpn/private_copy.hpp"
#include "vpn/openvpn/status_location.hpp"
#include "winsim/processes.hpp"

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;
namespace ev = openvpn_event;
using namespace std::chrono_literals;

// Renders an event as one string, so that a test can compare a whole sequence as a vector of
// strings and a failure prints readable text. The payload is kept in parentheses: a Stdout event
// with the line "ready" becomes "Stdout(ready)".
std::string describe(const OpenVpnEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Stdout>) return "Stdout(" + e.line + ")";
        if constexpr (std::is_same_v<E, ev::Stderr>) return "Stderr(" + e.line + ")";
        if constexpr (std::is_same_v<E, ev::Connected>) return "Connected";
        if constexpr (std::is_same_v<E, ev::InitializationCompleted>) {
          return e.with_errors ? "InitializationCompleted(true)" : "InitializationCompleted(false)";
        }
        if constexpr (std::is_same_v<E, ev::Exiting>) return "Exiting";
        if constexpr (std::is_same_v<E, ev::Error>) return "Error(" + e.message + ")";
      },
      event);
}

std::string describe(const ConnectionStatus& status) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Disconnected>) return "Disconnected";
        if constexpr (std::is_same_v<S, Connecting>) return "Connecting";
        if constexpr (std::is_same_v<S, Connected>) {
          return "Connected(" + (s.ipv4 ? s.ipv4->to_string() : "-") + ", " +
                 (s.ipv6 ? s.ipv6->to_string() : "-") + ")";
        }
        if constexpr (std::is_same_v<S, ConnectionError>) return "Error(" + s.message + ")";
      },
      status);
}

// Hashes the file in one call and writes two lower-case hex digits per byte, so the 32 bytes of
// SHA-256 give 64 characters. The case matters: RefusedStartsStartNothing turns this result to
// upper case and expects a refusal.
std::string sha256_of(const fsys::path& file) {
  const auto bytes = fs::read_file_no_follow(file).value();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Bridges a coroutine's result to code that is not a coroutine. The operation is moved into this
// coroutine's frame, but the result is held by reference, so the caller's optional has to outlive
// the coroutine. An engaged optional is the sign that the operation has ended.
template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> operation, std::optional<T>& result) {
  result.emplace(co_await std::move(operation));
}

// An engine over a private machine: the stand-in OpenVPN in the product
// folder, a configuration and credentials file, and virtual time.
class OpenVpnEngineTest : public ::testing::Test {
 protected:
  // The folder behind resource_path_ is created but stays empty. A start that succeeds with it has
  // therefore found its executable in the product folder, not in the folder named by the request.
  OpenVpnEngineTest() {
    install_openvpn();
    fsys::create_directories(resource_path_);
    fsys::create_directories(work_);
    write(auth_, "user\npass");
  }

  // The stand-in OpenVPN in the product folder's "resources", and nothing else there.
  void install_openvpn() {
    // Removes the whole product folder, not just "resources", so that whatever an earlier case did
    // there is undone. The removal is also needed for the copy below, since copy_file without
    // options fails when the target exists.
    fsys::remove_all(resources_.parent_path());
    fsys::create_directories(resources_);
    fsys::copy_file(testing::bin_dir() / "halvane.openvpn.exe", resources_ / "halvane.openvpn.exe");
  }

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next line runs. Opening it truncates an existing file, which lets a test replace a
  // configuration or the credentials by writing again.
  static void write(const fsys::path& path, const std::string& text) { std::ofstream(path) << text; }

  // A configuration whose server is 10.0.0.1 on TCP 443, playing `script`.
  void write_config(const std::vector<std::string>& script, const std::string& directives = "") {
    std::string text = "client\nremote 10.0.0.1 443 tcp\n" + directives;
    for (const auto& line : script) text += "#winsim " + line + "\n";
    write(config_path_, text);
  }

  // The files as they are now, read as the control service reads them for a caller.
  OpenVpnStartConfig start_config() const {
    // The values are given by position, so they have to stay in the order that OpenVpnStartConfig
    // declares. The two texts at the end are a snapshot: a later change to the files does not
    // reach a configuration already built. A file that cannot be read gives an empty text here
    // instead of failing.
    return {resource_path_,
            config_path_,
            auth_,
            status_path_,
            "C:\\anywhere\\openvpn.log",
            std::nullopt,
            fs::read_file_no_follow(config_path_).value_or(""),
            fs::read_file_no_follow(auth_).value_or("")};
  }

  // Runs the context, waking the engine's pauses in virtual time, until
  // `done` holds; false when that takes more than 20 s of real time.
  bool drive_until(const std::function<bool()>& done) {
    // The limit is in real time, because the child is a real process and virtual time says nothing
    // about its progress. The condition is tested before the limit, so one that already holds
    // succeeds without running a handler.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // A stopped io_context returns from poll at once without doing anything; restart clears that
      // state.
      context_.restart();
      // Ready handlers run first, and the condition is looked at again before the clock moves.
      // Advancing virtual time while work is still queued could let a timeout overtake the event
      // that was about to cancel it.
      if (context_.poll() > 0) continue;
      // A pause of the engine passes at once; the wait for a child's exit does not.
      if (const auto next = clock_.next_deadline(); next && *next - clock_.now() < kExitWait) {
        // Moves exactly to the nearest deadline, so pauses end in their proper order. A deadline
        // kExitWait or more ahead is left alone: jumping there would make the engine give up on a
        // child that has had no real time to exit.
        clock_.advance_to(*next);
        continue;
      }
      // With nothing ready and no pause to skip, the loop blocks for one handler, such as output
      // from the child, for up to 50 ms. This avoids a busy loop and still returns often enough to
      // test the condition and the 20 s limit.
      context_.restart();
      context_.run_one_for(50ms);
    }
    return true;
  }

  // Runs a coroutine to its end from ordinary test code. T has to be constructible from
  // std::unexpected, because an operation that does not finish in time is turned into an error
  // value.
  template <class T>
  T run(asio::awaitable<T> operation) {
    std::optional<T> result;
    async::spawn(context_.get_executor(), store_result(std::move(operation), result), "test");
    // EXPECT and not ASSERT, since gtest's fatal assertions need a function that returns void. The
    // caller gets the error from the next line and can stop the test itself.
    EXPECT_TRUE(drive_until([&] { return result.has_value(); })) << "the operation did not end";
    return result ? std::move(*result) : T(std::unexpected(Error("did not end")));
  }

  // Reads the files again at each call, so write_config takes effect at the next start. The
  // temporary configuration lives until run returns, so the coroutine may refer to it for its
  // whole course.
  Status start() { return run(start_openvpn(manager_, start_config(), manager_->gate.ticket())); }
  Status stop() { return run(stop_openvpn(manager_)); }

  // The events up to and including the first that `last` accepts.
  std::vector<std::string> events_until(const std::function<bool(const std::string&)>& last) {
    // Collects events as text while driving the engine. Reading stops right at the accepted event,
    // so later ones stay queued for the next call or for a try_recv. When the wanted event does
    // not come within the limit, what did arrive is returned, and a comparison with the expected
    // list then shows how far it got.
    std::vector<std::string> seen;
    drive_until([&] {
      while (auto event = receiver_.try_recv()) {
        seen.push_back(describe(*event));
        if (last(seen.back())) return true;
      }
      return false;
    });
    return seen;
  }
  // Waits for an exact text. A string literal picks this overload, because it is not callable and
  // so cannot become the std::function of the other one.
  std::vector<std::string> events_until(const std::string& last) {
    return events_until([&](const std::string& e) { return e == last; });
  }

  // The runs that the simulated OpenVPN recorded, the latest at the back. A missing file means
  // that no child has run and gives an empty array, so a test can check for zero runs without a
  // special case. The record grows over a test's starts, which is why some tests compare its size
  // before and after.
  json::Value recorded_runs() const {
    const auto text = fs::read_file_no_follow(box_.winsim_dir() / "openvpn.json");
    return text ? json::parse(*text).value().value("runs", json::Value::array()) : json::Value::array();
  }
  // Gives a null value when the status file does not exist, whereas a file that holds no valid
  // JSON makes value() throw and fails the test.
  json::Value status_json() const {
    const auto text = fs::read_file_no_follow(box_.root() / "status.json");
    return text ? json::parse(*text).value() : json::Value();
  }

  // The order of these members matters. The paths below are built from box_, the clock needs
  // context_, and the manager is given events_ and clock_. Members are destroyed in reverse, so
  // the manager pointer is released while the clock, the channel and the context still exist.
  testing::Sandbox box_;
  asio::io_context context_;
  // Counts as outstanding work, so the context does not stop when the engine is idle. Without it
  // run_one_for would return at once instead of waiting for the child, and drive_until would spin.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ = asio::make_work_guard(context_);
  async::TestClock clock_{context_};
  async::Broadcast<OpenVpnEvent> events_{kOpenVpnEventCapacity};
  // Subscribed before the manager is created, so the first event of the first start is already
  // received.
  async::Broadcast<OpenVpnEvent>::Receiver receiver_ = events_.subscribe();
  std::shared_ptr<OpenVpnManager> manager_ =
      new_openvpn_manager(std::make_shared<const Branding>(load_branding()), events_, clock_);
  const fsys::path resources_ = box_.root() / "ProgramFiles" / "Halvane" / "resources";
  const fsys::path resource_path_ = box_.root() / "res";
  // A bare file name on purpose: the engine is expected to place it in its own status folder,
  // which the first test checks in the arguments.
  const fsys::path status_path_ = "openvpn-status.txt";
  const fsys::path work_ = box_.root() / "work";
  const fsys::path config_path_ = work_ / "config.ovpn";
  const fsys::path auth_ = work_ / "auth.txt";
};

// Follows one child from start to stop and compares its complete command line, its private copies
// and the published state at both ends.
TEST_F(OpenVpnEngineTest, StartsTheChildWithItsSeventeenArgumentsAndStopsIt) {
  write_config({"stdout ready"});
  // The engine works from the bytes it was given and never opens the caller's
  // paths: the files may change or go once they have been read.
  const auto config = start_config();
  fsys::remove(config_path_);
  write(auth_, "someone\nelse");
  ASSERT_TRUE(run(start_openvpn(manager_, config, manager_->gate.ticket())));
  EXPECT_EQ(events_until("Stdout(ready)"),
            (std::vector<std::string>{"Stdout(OpenVPN process started)", "Stdout(ready)"}));

  const auto runs = recorded_runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto arguments = runs[0]["arguments"].get<std::vector<std::string>>();
  ASSERT_EQ(arguments.size(), 17u);
  // The positions follow from the argument list below: index 3 is the value of --config and index
  // 5 that of --auth-user-pass. The fatal size check above has to come first, or a shorter list
  // would be read past its end.
  const fsys::path config_copy = arguments[3], credentials_copy = arguments[5];
  const auto private_folder = private_copy_folder(*manager_->branding);
  const fsys::path status_file = openvpn_status_folder(*manager_->branding) / status_path_;
  EXPECT_EQ(config_copy.parent_path(), private_folder);
  EXPECT_EQ(credentials_copy.parent_path(), private_folder);
  // What the child itself recorded about the files it was given, so text and modes are those it
  // found when it ran, not what the test could see later.
  const auto& files = runs[0]["files"];
  EXPECT_EQ(files["config"]["text"], config.config_text) << "OpenVPN read exactly the checked bytes";
  // The credentials file was overwritten with "someone\nelse" before the start, so the old text
  // here shows that the copy comes from the snapshot in the request. It has to be read before
  // stop(), which removes the copy.
  EXPECT_EQ(fs::read_file_no_follow(credentials_copy).value(), "user\npass");
  for (const auto& option : {"config", "auth-user-pass"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(files[option]["mode"], 0600);
    EXPECT_EQ(files[option]["uid"], ::geteuid());
    EXPECT_EQ(files[option]["folder_mode"], 0700);
    EXPECT_EQ(files[option]["folder_uid"], ::geteuid());
  }
  // The names of the two copies are taken from the arguments, so this comparison fixes the
  // options, their order and their count, while the folder checks above cover where the copies
  // lie.
  const std::vector<std::string> expected = {"--verb",
                                             "3",
                                             "--config",
                                             config_copy.string(),
                                             "--auth-user-pass",
                                             credentials_copy.string(),
                                             "--status",
                                             status_file.string(),
                                             "--inactive",
                                             "3600",
                                             "--ping",
                                             "4",
                                             "--ping-exit",
                                             "600",
                                             "--mute-replay-warnings",
                                             "--dev",
                                             "tun"};
  EXPECT_EQ(arguments, expected);
  const auto pid = runs[0]["pid"].get<std::uint32_t>();
  EXPECT_EQ(manager_->pid.get(), pid);
  // The script prints "ready" but not the line that completes the initialization, so the child
  // runs while the status is still Connecting.
  EXPECT_EQ(describe(manager_->status.get()), "Connecting");

  const auto status = status_json();
  EXPECT_EQ(status["running"], true);
  EXPECT_GT(status["create_time"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(status["ip_v4"], json::Value::array({"10.0.0.1"}));
  EXPECT_EQ(status["ip_v6"], json::Value::array());

  const auto target = openvpn_kill_switch_target(*manager_);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->interface_name, "tun0");
  EXPECT_EQ(target->server_ip, asio::ip::make_address("10.0.0.1"));
  EXPECT_EQ(target->server_port, 443);
  EXPECT_EQ(target->protocol, Protocol::Tcp);
  EXPECT_FALSE(target->tunnel_addr) << "not connected yet";

  ASSERT_TRUE(stop());
  EXPECT_EQ(events_until("Stdout(OpenVPN stopped)").back(), "Stdout(OpenVPN stopped)");
  // Uses the number saved before the stop, and asks for the process itself: the status alone would
  // not show that the child has really gone.
  EXPECT_FALSE(winsim::process_start_time(static_cast<int>(pid))) << "the child has ended";
  EXPECT_EQ(describe(manager_->status.get()), "Disconnected");
  EXPECT_FALSE(openvpn_is_running(*manager_));
  EXPECT_FALSE(openvpn_kill_switch_target(*manager_));
  EXPECT_EQ(status_json()["running"], false);
  EXPECT_FALSE(fsys::exists(config_copy)) << "the copies go with the child";
  EXPECT_FALSE(fsys::exists(credentials_copy));
}

// One script and what the engine makes of it. The first script line also chooses the path of the
// loop: when it starts with "stderr", the case is compared in two parts.
struct OutputCase {
  std::string name;
  std::vector<std::string> script;
  std::vector<std::string> events;  // after "OpenVPN process started", up to the closing "Stdout(end)"
  std::string status;
};

// Plays each script to the same manager and compares the exact event list and the final status.
// Several cases show that a problem is reported once: after "Connection reset, restarting [0]" has
// given an error, the SIGUSR1 line that follows is plain output, but without such an error before
// it the SIGUSR1 line is itself the error.
TEST_F(OpenVpnEngineTest, OutputLinesBecomeEventsAndStatus) {
  const std::vector<OutputCase> cases = {
      {"initialized",
       {"stdout 2024-01-01 Initialization Sequence Completed"},
       {"Connected", "InitializationCompleted(false)"},
       "Connected(10.0.0.1, -)"},
      {"initialized with errors",
       {"stdout Initialization Sequence Completed With Errors"},
       {"Error(Initialization completed with errors)", "InitializationCompleted(true)"},
       "Connecting"},
      {"auth failure",
       {"stdout AUTH: Received control message: AUTH_FAILED"},
       {"Error(Authentication failed)"},
       "Error(AUTH: Received control message: AUTH_FAILED)"},
      {"handshake failure ends a start, once",
       {"stdout TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network "
        "connectivity)",
        "stdout TLS Error: TLS handshake failed",
        "stdout SIGUSR1[soft,tls-error] received, process restarting"},
       {"Error(TLS error: TLS Error: TLS key negotiation failed to occur within 60 seconds (check your "
        "network connectivity))",
        "Stdout(TLS Error: TLS handshake failed)",
        "Stdout(SIGUSR1[soft,tls-error] received, process restarting)"},
       "Error(TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network "
       "connectivity))"},
      {"failed renegotiation while connected",
       {"stdout Initialization Sequence Completed", "stdout TLS Error: TLS handshake failed"},
       {"Connected", "InitializationCompleted(false)", "Stdout(TLS Error: TLS handshake failed)"},
       "Connected(10.0.0.1, -)"},
      {"connection reset, once",
       {"stdout Initialization Sequence Completed", "stdout Connection reset, restarting [0]",
        "stdout SIGUSR1[soft,connection-reset] received, process restarting"},
       {"Connected", "InitializationCompleted(false)", "Error(Connection reset)",
        "Stdout(SIGUSR1[soft,connection-reset] received, process restarting)"},
       "Error(Connection reset, restarting [0])"},
      {"restart while connected",
       {"stdout Initialization Sequence Completed", "stdout Inactivity timeout (--ping-restart), restarting",
        "stdout SIGUSR1[soft,ping-restart] received, process restarting"},
       {"Connected", "InitializationCompleted(false)",
        "Stdout(Inactivity timeout (--ping-restart), restarting)",
        "Error(OpenVPN restarting: SIGUSR1[soft,ping-restart] received, process restarting)"},
       "Error(SIGUSR1[soft,ping-restart] received, process restarting)"},
      {"options error never reads as connected",
       {"stdout Options error: format error in hash fingerprint: Initialization Sequence Completed"},
       {"Stdout(Options error: format error in hash fingerprint: Initialization Sequence Completed)"},
       "Connecting"},
      {"replay warning dropped, carriage return removed",
       {"stdout Authenticate/Decrypt packet error: packet ID may be a replay", "stdout plain line\\r"},
       {"Stdout(plain line)"},
       "Connecting"},
      {"stderr fatal",
       {"stderr Options error: something FATAL"},
       {"Stderr(Options error: something FATAL)"},
       "Error(Options error: something FATAL)"},
      {"invalid UTF-8 keeps reading",
       {"stdout bad \\xff byte"},
       {"Stdout(bad \xEF\xBF\xBD byte)"},
       "Connecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> script = c.script;
    // Standard error is read by its own task: let it finish before the closing line.
    if (c.script.front().starts_with("stderr")) script.push_back("pause");
    // The closing line marks the end of the case. Since the lists are compared as a whole up to
    // it, a line that should be dropped, such as the replay warning, would show up as an extra
    // event.
    script.push_back("stdout end");
    write_config(script);
    ASSERT_TRUE(start());
    std::vector<std::string> expected = {"Stdout(OpenVPN process started)"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    if (c.script.front().starts_with("stderr")) {
      // For a "stderr" case the child now waits at "pause". The start and the Stderr event are
      // read here, then SIGUSR1 lets the child go on to its closing line.
      EXPECT_EQ(events_until(expected.back()), expected);
      ::kill(static_cast<pid_t>(*manager_->pid.get()), SIGUSR1);
      // Those events have been consumed, so the comparison below must expect just "Stdout(end)".
      expected = {};
    }
    expected.push_back("Stdout(end)");
    EXPECT_EQ(events_until("Stdout(end)"), expected);
    // Checked once the closing line has been seen, so the earlier standard output has been handled
    // by then.
    EXPECT_EQ(describe(manager_->status.get()), c.status);
    ASSERT_TRUE(stop());
    // Reads up to the stop message. Left in the channel, these events would appear at the front of
    // the next case's list.
    events_until("Stdout(OpenVPN stopped)");
  }
}

// What OpenVPN 2.6 prints about a packet that it dropped, and goes on: junk
// from the network, a stale or forged packet. None of it touches the tunnel.
TEST_F(OpenVpnEngineTest, LinesAboutDroppedPacketsLeaveTheTunnelConnected) {
  // Some of these look much like lines that do end a connection: "Connection reset during exit
  // notification period" against "Connection reset, restarting", or "TLS Error: unknown opcode"
  // against "TLS Error: TLS handshake failed". Matching on the first words alone would therefore
  // break this test.
  const std::vector<std::string> dropped = {
      "TLS Error: unknown opcode received from [AF_INET]10.0.0.1:443 op=31",
      "TLS Error: client->client or server->server connection attempted from [AF_INET]10.0.0.1:443",
      "TLS Error: local/remote TLS keys are out of sync: [AF_INET]10.0.0.1:443 (received key id: 3, known "
      "key ids: [key#0 state=S_GENERATED_KEYS auth=KS_AUTH_TRUE id=0 sid=1b2b3c4d 5e6f7a8b])",
      "TLS ERROR: local/remote key IDs out of sync (1/0) ID: [key#0]",
      "TLS Error: cannot locate HMAC in incoming packet from [AF_INET]10.0.0.1:443",
      "TLS Error: incoming packet authentication failed from [AF_INET]10.0.0.1:443",
      "TLS Error: tls-crypt unwrapping failed from [AF_INET]10.0.0.1:443",
      "TLS Error: session-id not found in packet from [AF_INET]10.0.0.1:443",
      "TLS ERROR: received control packet with stale session-id=0102030405060708",
      "TLS Error: Unroutable control packet received from [AF_INET]10.0.0.1:443 (si=3 op=P_CONTROL_V1)",
      "TLS Error: reading acknowledgement record from packet",
      "Authenticate/Decrypt packet error: packet HMAC authentication failed",
      "Authenticate/Decrypt packet error: cipher final failed",
      "AEAD Decrypt error: cipher final failed",
      "AEAD Decrypt error: bad packet ID (may be a replay): [ #7 ] -- see the man page entry for --no-replay "
      "and --replay-window for more info or silence this warning with --mute-replay-warnings",
      "PID_ERR replay-window backtrack occurred [5] [SSL-0] [0_00000000000] 0:12 0:7 t=1700000000[0] "
      "r=[0,64,15,5,1] sl=[52,64,64,528]",
      "read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)",
      "read UDP: Connection reset by peer (WSAECONNRESET) (code=10054)",
      "Connection reset during exit notification period, ignoring [0]",
  };
  std::vector<std::string> script = {"stdout Initialization Sequence Completed"};
  std::vector<std::string> expected = {"Stdout(OpenVPN process started)", "Connected",
                                       "InitializationCompleted(false)"};
  for (const auto& line : dropped) {
    script.push_back("stdout " + line);
    // The line with "may be a replay" is sent by the child but gives no event, as with the replay
    // warning in the test above. The others must arrive unchanged as Stdout events.
    if (line.find("may be a replay") == std::string::npos) expected.push_back("Stdout(" + line + ")");
  }
  script.push_back("stdout end");
  expected.push_back("Stdout(end)");
  write_config(script);
  ASSERT_TRUE(start());
  EXPECT_EQ(events_until("Stdout(end)"), expected);
  EXPECT_EQ(describe(manager_->status.get()), "Connected(10.0.0.1, -)");
  ASSERT_TRUE(stop());
}

TEST_F(OpenVpnEngineTest, ConnectedTargetCarriesTheTunnelAddressThatTheServerPushed) {
  write_config(
      {"stdout PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,"
       "ifconfig 10.8.0.6 255.255.255.0,ifconfig-ipv6 fd00::6/64 fd00::1,peer-id 0'",
       "stdout Initialization Sequence Completed"});
  ASSERT_TRUE(start());
  // The wait is needed because the target has no tunnel address before the connection is complete.
  events_until("InitializationCompleted(false)");
  const auto target = openvpn_kill_switch_target(*manager_);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->server_ip, asio::ip::make_address("10.0.0.1"));
  EXPECT_EQ(target->tunnel_addr, asio::ip::make_address("10.8.0.6"));
  ASSERT_TRUE(stop());
}

// Lets the child end by itself, without stop(). Exit code 0 gives "Exiting" and Disconnected, code
// 3 gives an error in both event and status, and an exit announced in the output is not reported a
// second time when the process ends.
TEST_F(OpenVpnEngineTest, AChildThatExitsIsNoticed) {
  struct ExitCase {
    std::string name;
    std::vector<std::string> script;
    std::vector<std::string> events;  // after the child's first line
    std::string status;
  };
  const std::vector<ExitCase> cases = {
      {"announced exit",
       {"stdout SIGTERM[hard,] received, process exiting", "exit 0"},
       {"Exiting"},
       "Disconnected"},
      {"silent exit while connected",
       {"stdout Initialization Sequence Completed", "exit 0"},
       {"Connected", "InitializationCompleted(false)", "Exiting"},
       "Disconnected"},
      {"crash with an exit code",
       {"stdout Initialization Sequence Completed", "exit 3"},
       {"Connected", "InitializationCompleted(false)", "Error(OpenVPN exited with code 3)"},
       "Error(OpenVPN exited with code 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The child waits after its first line until the test has seen it run.
    std::vector<std::string> script = {"stdout ready", "pause"};
    script.insert(script.end(), c.script.begin(), c.script.end());
    write_config(script);
    ASSERT_TRUE(start());
    // Reads away the start message and the child's first line, so that the list compared below
    // begins with the case's own events.
    events_until("Stdout(ready)");
    EXPECT_EQ(status_json()["running"], true);
    ::kill(static_cast<pid_t>(*manager_->pid.get()), SIGUSR1);
    EXPECT_EQ(events_until(c.events.back()), c.events);
    // The event can arrive before the engine has finished its own bookkeeping, so the test drives
    // on until the child no longer counts as running and then looks at the status, the process and
    // the JSON.
    ASSERT_TRUE(drive_until([&] { return !openvpn_is_running(*manager_); }));
    EXPECT_EQ(describe(manager_->status.get()), c.status);
    EXPECT_FALSE(manager_->process.get());
    EXPECT_EQ(status_json()["running"], false);
    EXPECT_FALSE(receiver_.try_recv()) << "one event per exit";
  }
}

// Checks that a refusal comes before anything is launched: no run recorded, no copy left, and the
// status still Disconnected. A launch that is tried and fails leaves an error status instead, as
// AFailedLaunchLeavesError shows.
TEST_F(OpenVpnEngineTest, RefusedStartsStartNothing) {
  struct RefusalCase {
    std::string name;
    // Spoils either the machine or the request. It runs after the standard files have been put
    // back, so each case starts from a setup with one thing wrong.
    std::function<void(OpenVpnStartConfig&)> setup;
    std::string error;  // the error's text starts with this
  };
  const fsys::path elsewhere = box_.root() / "elsewhere";
  const std::vector<RefusalCase> cases = {
      {"missing executable", [&](auto&) { fsys::remove_all(box_.root() / "ProgramFiles" / "Halvane"); },
       "Binary not found: " + (resource_path_ / "halvane.openvpn.exe").string()},
      {"wrong hash", [&](auto& c) { c.file_hash = std::string(64, '0'); },
       "Binary hash mismatch: expected " + std::string(64, '0') + ", got "},
      {"upper-case hash",
       [&](auto& c) {
         // The digits are those of the right executable, so the refusal can come from the letter
         // case alone.
         std::string hash = sha256_of(resources_ / "halvane.openvpn.exe");
         for (char& ch : hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         c.file_hash = hash;
       },
       "Binary hash mismatch: expected "},
      {"script hook", [&](auto&) { write_config({}, "up /tmp/evil.sh\n"); },
       "Config refused: \"up\" on line 3 is not an OpenVPN option the daemon allows"},
      {"script security", [&](auto&) { write_config({}, "script-security 2\n"); },
       "Config refused: \"script-security\" on line 3 would let OpenVPN run scripts"},
      {"executable outside the product folders",
       [&](auto& c) {
         // The product folder has to lose its executable first. Otherwise the engine would find
         // that one and start it, and the folder named in the request would not come into play.
         fsys::remove_all(resources_);
         fsys::create_directories(elsewhere);
         fsys::copy_file(testing::bin_dir() / "halvane.openvpn.exe", elsewhere / "halvane.openvpn.exe");
         c.resource_path = elsewhere;
       },
       "OpenVPN executable outside the product's folders: " + (elsewhere / "halvane.openvpn.exe").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_openvpn();
    write_config({});
    auto config = start_config();
    c.setup(config);
    // Some cases rewrite the configuration after start_config took its snapshot. The engine judges
    // the text in the request, not the file, so the text has to be read again here.
    config.config_text = fs::read_file_no_follow(config_path_).value();
    const auto started = run(start_openvpn(manager_, config, manager_->gate.ticket()));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().description().starts_with(c.error)) << started.error().description();
    EXPECT_EQ(describe(manager_->status.get()), "Disconnected");
    EXPECT_FALSE(openvpn_is_running(*manager_));
    EXPECT_EQ(recorded_runs().size(), 0u);
    EXPECT_TRUE(!fsys::exists(private_copy_folder(*manager_->branding)) ||
                fsys::is_empty(private_copy_folder(*manager_->branding)))
        << "no copy outlives a refused start";
  }
}

// OpenVPN empties its status file at the start with the daemon's rights, so a
// caller names only a file in the daemon's status folder.
TEST_F(OpenVpnEngineTest, TheStatusFileLiesOnlyInTheDaemonsStatusFolder) {
  const Branding& branding = *manager_->branding;
  const fsys::path folder = openvpn_status_folder(branding);
  const fsys::path state = killswitch_state_path(branding);
  fsys::create_directories(state.parent_path());
  // A recognizable content for a file that the daemon owns. One case names it as the status file,
  // and the test reads it at the end to see that it was not emptied.
  write(state, "kill switch record");
  const struct {
    fsys::path requested;
    fsys::path given;  // to OpenVPN; empty when refused
  } cases[] = {
      {"", ""},
      {"openvpn-status.txt", folder / "openvpn-status.txt"},
      {folder / "mine.txt", folder / "mine.txt"},
      {folder / "sub" / ".." / "mine.txt", folder / "mine.txt"},
      {state, {}},
      {box_.program_data() / "Halvane" / "run" / "auth_token", {}},
      {resources_ / "halvane.openvpn.exe", {}},
      {folder / "sub" / "mine.txt", {}},
      {folder / "..", {}},
      {folder, {}},
      {"..", {}},
      {"a\\..\\killswitch.state", {}},
      {"con:", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested.string());
    write_config({"stdout ready"});
    auto config = start_config();
    config.status_path = c.requested;
    // Accepted cases leave their runs in the record, so a refusal is checked against the count
    // just before it and not against zero.
    const auto runs_before = recorded_runs().size();
    const auto started = run(start_openvpn(manager_, config, manager_->gate.ticket()));
    if (c.given.empty() && !c.requested.empty()) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().description(), "Status file must be a bare file name or lie in " + folder.string() +
                                                   ": " + c.requested.string());
      EXPECT_EQ(recorded_runs().size(), runs_before) << "nothing starts";
      continue;
    }
    ASSERT_TRUE(started) << started.error().to_string();
    events_until("Stdout(ready)");
    const auto arguments = recorded_runs().back()["arguments"].get<std::vector<std::string>>();
    // Index 7 is the value after --status in the engine's argument list.
    EXPECT_EQ(arguments[7], c.given.string());
    ASSERT_TRUE(stop());
  }
  EXPECT_EQ(fs::read_file_no_follow(state).value_or(""), "kill switch record");
  // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
  // the "E" would be read as part of the escape.
  EXPECT_EQ(fs::read_file_no_follow(resources_ / "halvane.openvpn.exe").value_or("").substr(0, 4), "\x7f" "ELF");
  EXPECT_TRUE(fsys::exists(folder / "mine.txt")) << "OpenVPN wrote where it was told";
  struct stat info {};
  // lstat does not follow a symbolic link, so mode and owner are those of the entry itself. The
  // mask 07777 drops the file type and keeps the permission, set-ID and sticky bits, so an extra
  // bit of these would fail the comparison with 0700.
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

// The counterpart to the hash refusals: with the digest exactly as sha256_of writes it, the same
// start goes through.
TEST_F(OpenVpnEngineTest, TheRightHashInLowerCaseStarts) {
  write_config({});
  auto config = start_config();
  config.file_hash = sha256_of(resources_ / "halvane.openvpn.exe");
  ASSERT_TRUE(run(start_openvpn(manager_, config, manager_->gate.ticket())));
  ASSERT_TRUE(stop());
}

TEST_F(OpenVpnEngineTest, AFailedLaunchLeavesError) {
  write_config({});
  // The file stays present and readable but has no execute bit, which stops even root from
  // executing it. The start thus gets as far as the launch and fails there.
  fsys::permissions(resources_ / "halvane.openvpn.exe", fsys::perms::owner_read | fsys::perms::owner_write);
  const auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().description(), "VPN process failed to start");
  // The returned error is the general sentence, while the status adds a cause after the colon. The
  // cause depends on the system, so just the beginning is compared.
  EXPECT_TRUE(describe(manager_->status.get()).starts_with("Error(VPN process failed to start: "))
      << describe(manager_->status.get());
  EXPECT_FALSE(openvpn_is_running(*manager_));
}

TEST_F(OpenVpnEngineTest, ASecondStartReplacesTheRunningChild) {
  write_config({});
  ASSERT_TRUE(start());
  // Copied before the second start, which puts the new child's number in its place.
  const auto first = *manager_->pid.get();
  ASSERT_TRUE(start());
  const auto second = *manager_->pid.get();
  EXPECT_NE(first, second);
  EXPECT_FALSE(winsim::process_start_time(static_cast<int>(first)));
  EXPECT_TRUE(winsim::process_start_time(static_cast<int>(second)));
  ASSERT_TRUE(stop());
}

// Runs an instance that the manager did not start and varies the recorded name of its parent.
// Under "explorer.exe" the start is refused and the instance left alone; under "cmd.exe" the
// instance is ended and the start goes ahead.
TEST_F(OpenVpnEngineTest, AnEarlierInstanceIsStoppedOnlyWhenAShellStartedIt) {
  write_config({"stdout ready"});
  for (const std::string parent : {"explorer.exe", "cmd.exe"}) {
    SCOPED_TRACE(parent);
    // The two strings after the script become $0 and $1. The trailing "exit 0" keeps the shell
    // alive as the parent, since a shell may replace itself with its last command, and makes it
    // return 0 even when the instance is ended by a signal.
    testing::ChildProcess shell(
        "/bin/sh", {"-c", "\"$0\" --config \"$1\"; exit 0", (resources_ / "halvane.openvpn.exe").string(),
                    config_path_.string()});
    ASSERT_TRUE(shell.wait_for_output("ready"));
    // Records the shell's process under the name being tried. This must happen before start(),
    // which decides by that name, and after "ready", when the instance is known to run.
    ASSERT_TRUE(winsim::record_process(shell.pid(), parent));
    const auto earlier = recorded_runs().back()["pid"].get<int>();
    const auto started = start();
    if (parent == "explorer.exe") {
      ASSERT_FALSE(started);
      EXPECT_EQ(
          started.error().description(),
          fmt::format("OpenVPN process owned by explorer.exe (PID {}), not by this daemon", shell.pid()));
      EXPECT_TRUE(winsim::process_start_time(earlier)) << "left running";
      ::kill(earlier, SIGTERM);
      // Waits for the shell, and so for the instance it started, before the next round. An
      // instance still running would otherwise be met by the "cmd.exe" case too.
      EXPECT_EQ(shell.wait(), 0);
    } else {
      ASSERT_TRUE(started) << started.error().to_string();
      // The shell reaches its "exit 0" only after the instance has ended, so its return shows that
      // the start has stopped the earlier process.
      EXPECT_EQ(shell.wait(), 0) << "the earlier instance was ended";
      EXPECT_NE(*manager_->pid.get(), static_cast<std::uint32_t>(earlier));
      ASSERT_TRUE(stop());
    }
  }
}

}  // namespace
}  // namespace halvane::daemon
