// The daemon as a program driving tunnels and the kill switch on the stand-in:
// WireGuard start, events, status and stop; the kill switch following a
// tunnel and surviving a killed daemon; reconnects after the adapter vanished;
// and requests refused at their limits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/daemon_run.hpp"
#include "winsim/network.hpp"
#include "winsim/state.hpp"
#include "winsim/store.hpp"

namespace halvane {
namespace {

using testing::DaemonRun;

constexpr const char* kPrivateKey = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
constexpr const char* kPeerKeyA = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
constexpr const char* kPeerKeyB = "TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=";

class DaemonVpnTest : public ::testing::Test {
 protected:
  DaemonVpnTest() {
    box.set_env("NO_COLOR", "1");
    box.set_env("HALVANE_LOG", "info");
    box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
    std::filesystem::create_directories(resource_dir);
  }

  // A valid request for two peers, which tests copy and alter. The first peer takes the default
  // route and its endpoint is what the daemon reports as the server. The DNS list ends in a comma
  // on purpose: it must give two servers and no empty third. No interface name is set, and the
  // tests then expect "wg0".
  proto::WireguardStartRequest wireguard_request() const {
    return {.private_key = kPrivateKey,
            .address = "10.2.0.2/32",
            .listen_port = 51820,
            .mtu = 1420,
            .dns = "1.1.1.1, 8.8.8.8,",
            .peers = {{.public_key = kPeerKeyA,
                       .endpoint = "203.0.113.5:51820",
                       .allowed_ips = {"0.0.0.0/0"},
                       .persistent_keepalive = 25},
                      {.public_key = kPeerKeyB,
                       .endpoint = "198.51.100.7:51821",
                       .allowed_ips = {"10.9.0.0/16"}}},
            .resource_path = resource_dir.string()};
  }

  static nlohmann::json interfaces() {
    auto read = winsim::network::interfaces();
    return read ? nlohmann::json::parse(read->dump()) : nlohmann::json::object();
  }
  // Takes the adapter away behind the daemon's back, as if it had vanished from the system. A
  // failed assertion returns only from this helper, so the calling test carries on.
  static void remove_adapter(const std::string& name) {
    ASSERT_TRUE(winsim::network::update([&](winsim::Json& all) -> winsim::Outcome<void> {
      all.erase(name);
      return {};
    }));
  }
  static nlohmann::json firewall() {
    auto read = winsim::read_state("firewall.json");
    return read ? nlohmann::json::parse(read->dump()) : nlohmann::json::object();
  }
  // A profile without an entry counts as "AllowOutbound", the Windows default, so an untouched
  // firewall and a restored one read the same. Both `contains` checks must come before the const
  // lookups, which need the key to exist.
  static std::string outbound_policy(const std::string& profile) {
    const auto state = firewall();
    if (!state.contains("profiles") || !state["profiles"].contains(profile)) return "AllowOutbound";
    return state["profiles"][profile]["outbound"].get<std::string>();
  }
  // Recognises the daemon's rules by the start of their name. It returns 0 when the firewall has
  // no rule list yet.
  static std::size_t kill_switch_rules() {
    std::size_t count = 0;
    const auto state = firewall();
    if (!state.contains("rules")) return 0;
    for (const auto& rule : state["rules"])
      if (rule["name"].get<std::string>().starts_with("HalvaneVPN Kill Switch")) ++count;
    return count;
  }

  // Has to be declared before `resource_dir`, whose path is taken from it during construction.
  testing::Sandbox box;
  const std::uint16_t port = testing::free_local_port();
  const std::filesystem::path resource_dir = box.program_data() / "Halvane" / "tunnel";
};

TEST_F(DaemonVpnTest, WireguardStartsStreamsItsEventsReportsAndStops) {
  DaemonRun daemon(box, port);
  auto stream = daemon.open("WireguardStart", wireguard_request());
  ASSERT_TRUE(stream->until("wireguard-stats"));
  // The whole list is compared, so an extra, missing or reordered event fails.
  // "wireguard-connected" comes twice, before the interface event and again after both peers are
  // added, so waiting for its first appearance does not mean that the set-up is complete.
  EXPECT_EQ(stream->seen,
            (std::vector<std::string>{"wireguard-status", "wireguard-started", "wireguard-connected",
                                      "wireguard-interface", "wireguard-peer-added", "wireguard-peer-added",
                                      "wireguard-connected", "wireguard-stats"}));

  // Copies the entry out of a temporary. A missing adapter gives null here, which the next line
  // catches before the fields are read.
  const auto adapter = interfaces()["wg0"];
  ASSERT_TRUE(adapter.is_object()) << interfaces().dump();
  EXPECT_EQ(adapter["addresses"][0]["address"], "10.2.0.2");
  EXPECT_EQ(adapter["dns"]["ipv4"]["servers"], nlohmann::json({"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(adapter["wireguard"]["peers"].size(), 2u);
  EXPECT_FALSE(adapter["routes"].empty());
  EXPECT_TRUE(std::filesystem::exists(resource_dir / "wireguard.enc"));

  // Compared byte for byte, with the keys in alphabetical order. "ipv4" lists the hosts of the
  // peers' endpoints without their ports, while the status text shows the tunnel's own address
  // without its "/32" and the first peer's endpoint with its port.
  EXPECT_EQ(daemon.answer("WireguardStatus").payload,
            "{\"interface\":\"wg0\",\"ipv4\":[\"203.0.113.5\",\"198.51.100.7\"],\"ipv6\":[],\"running\":true,"
            "\"status\":\"Connected { ipv4: Some(10.2.0.2), ipv6: None, server: "
            "Some(\\\"203.0.113.5:51820\\\") }\"}");

  ASSERT_TRUE(winsim::network::update([](winsim::Json& all) -> winsim::Outcome<void> {
    all["wg0"]["wireguard"]["peers"][0]["rx_bytes"] = 4096;
    all["wg0"]["wireguard"]["peers"][0]["tx_bytes"] = 1024;
    return {};
  }));
  // The fragment passes over reports that still carry the earlier counters and stops at the first
  // one with the new value.
  const auto moved = stream->until("wireguard-stats", "\"rx_bytes\":4096");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->payload, "{\"last_handshake\":null,\"rx_bytes\":4096,\"tx_bytes\":1024}");

  EXPECT_EQ(daemon.answer("WireguardStop").command, "wireguard-stop");
  // The stop is answered on its own call, but the open stream must hear of it too.
  EXPECT_TRUE(stream->until("wireguard-disconnected"));
  EXPECT_FALSE(interfaces().contains("wg0"));
  // After a stop the interface is null and the state is disconnected, yet the endpoint addresses
  // of the last request are still listed.
  EXPECT_EQ(daemon.answer("WireguardStatus").payload,
            "{\"interface\":null,\"ipv4\":[\"203.0.113.5\",\"198.51.100.7\"],\"ipv6\":[],\"running\":false,"
            "\"status\":\"Disconnected\"}");
}

TEST_F(DaemonVpnTest, TheKillSwitchFollowsATunnelStartAndIsDisabledOnRequest) {
  DaemonRun daemon(box, port);
  // Enabled before any tunnel exists, so there is no server to let through yet.
  EXPECT_EQ(daemon.answer("KillSwitchEnable", proto::KillSwitchEnableRequest{.allow_lan = true}).payload,
            "{\"enabled\":true,\"vpn_server\":null}");
  EXPECT_EQ(outbound_policy("public"), "BlockOutbound");
  EXPECT_GT(kill_switch_rules(), 0u);

  // Starts the tunnel while outbound traffic is already blocked, so the daemon has to open a way
  // to the server and record the interface and server in the kill switch's state.
  auto stream = daemon.open("WireguardStart", wireguard_request());
  ASSERT_TRUE(stream->until("wireguard-connected"));
  EXPECT_EQ(daemon.answer("KillSwitchStatus").payload,
            "{\"available\":true,\"enabled\":true,\"vpn_interface\":\"wg0\",\"vpn_server\":\"203.0.113.5\"}");
  const auto rules = firewall()["rules"];
  EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [](const auto& rule) {
    // `value` supplies an empty text for rules without a remote address, where a plain lookup
    // would not do.
    return rule.value("remoteip", "") == "203.0.113.5";
  })) << "the server's rule lets the tunnel through";

  const auto disabled = daemon.answer("KillSwitchDisable");
  EXPECT_TRUE(disabled.success) << disabled.message;
  // This payload has a space after the colon and the status payloads have none. Clients see the
  // exact bytes, so the difference is part of what is checked.
  EXPECT_EQ(disabled.payload, "{\"enabled\": false}");
  EXPECT_EQ(outbound_policy("public"), "AllowOutbound");
  EXPECT_EQ(kill_switch_rules(), 0u);
  // With the kill switch off, the two tunnel fields are left out altogether; with it on but no
  // tunnel up they are present and null.
  EXPECT_EQ(daemon.answer("KillSwitchStatus").payload, "{\"available\":true,\"enabled\":false}");
}

TEST_F(DaemonVpnTest, AKillSwitchLeftByAStoppedOrKilledDaemonIsRemovedAtTheNextStart) {
  // An orderly stop and a kill must look the same to the next start: neither lifts the kill
  // switch, so traffic stays blocked while no daemon runs.
  for (const int signo : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signo);
    {
      DaemonRun daemon(box, port);
      ASSERT_TRUE(daemon.answer("KillSwitchEnable", proto::KillSwitchEnableRequest{}).success);
      daemon.process().signal(signo);
      // Waits until the process is gone, since the next daemon uses the same port and folders. The
      // exit code is not checked because a killed process has no orderly one.
      daemon.process().wait();
    }
    EXPECT_EQ(outbound_policy("domain"), "BlockOutbound") << "the kill switch stays in force";
    EXPECT_GT(kill_switch_rules(), 0u);

    // The constructor returns only after the token line, and the clean-up comes before that line,
    // so the log and the firewall can be checked at once.
    DaemonRun restarted(box, port);
    EXPECT_NE(restarted.process().output().find("Cleaned up stale killswitch rules from previous crash"),
              std::string::npos)
        << restarted.process().output();
    EXPECT_EQ(outbound_policy("domain"), "AllowOutbound");
    EXPECT_EQ(kill_switch_rules(), 0u);
    // Ends this daemon before the next round starts another on the same port.
    restarted.process().signal(SIGINT);
    EXPECT_EQ(restarted.process().wait(), 0);
  }
}

TEST_F(DaemonVpnTest, AKillSwitchRecordPlantedByAnotherAccountOpensNothingAtTheStart) {
  // Another account makes the state folder first and leaves a record that
  // would allow inbound traffic on every profile. As root the test hands the
  // folder and the record to "nobody"; otherwise the folder is left open to
  // everyone, which is refused the same way.
  const std::filesystem::path folder = box.program_data() / "HalvaneVPN";
  const std::filesystem::path record = folder / "killswitch.state";
  std::filesystem::create_directories(folder);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before its owner is changed.
  std::ofstream(record) << R"({"enabled": true, "vpn_server": null, "enabled_at": 1, "pid": 1,
      "windows_policy": {"domain": {"inbound": "AllowInbound", "outbound": "AllowOutbound"},
                         "private": {"inbound": "AllowInbound", "outbound": "AllowOutbound"},
                         "public": {"inbound": "AllowInbound", "outbound": "AllowOutbound"}}})";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
  } else {
    std::filesystem::permissions(folder, std::filesystem::perms::all);
  }

  DaemonRun daemon(box, port);
  // The message names the folder, not the record, because it is the folder's owner or mode that
  // makes the daemon refuse what lies inside.
  EXPECT_NE(daemon.process().output().find("Failed to read killswitch state file: " + folder.string()),
            std::string::npos)
      << daemon.process().output();
  for (const std::string profile : {"domain", "private", "public"}) {
    const auto state = firewall();
    const bool recorded = state.contains("profiles") && state["profiles"].contains(profile);
    // A profile with no entry counts as blocked, the Windows default for inbound traffic. The test
    // fails only if the planted "AllowInbound" was really applied.
    EXPECT_EQ(recorded ? state["profiles"][profile]["inbound"].get<std::string>() : "BlockInbound", "BlockInbound")
        << profile;
  }
  EXPECT_FALSE(std::filesystem::exists(record));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The daemon runs under the test's own user, so the folder must now belong to that user and be
  // closed to everyone else (0700).
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  daemon.process().signal(SIGINT);
  EXPECT_EQ(daemon.process().wait(), 0);
}

TEST_F(DaemonVpnTest, AVanishedAdapterIsBroughtBackAndAGiveUpIsReported) {
  const auto product = box.root() / "ProgramFiles" / "Halvane";
  std::filesystem::create_directories(product);
  // Puts a stub under the name and folder where the daemon looks for the product's command-line
  // tool, inside the sandbox's own program folder.
  std::filesystem::copy_file(testing::bin_dir() / "halvane-cli-stub", product / "halvane-cli");
  box.set_env("PROGRAMFILES", (box.root() / "ProgramFiles").string());
  // A run of five attempts in about 1.5 s instead of a minute.
  box.set_env("HALVANE_RECONNECT_DELAY_MS", "50");
  // Uses the test build of the daemon, the one that honours the shortened reconnect delay set
  // above.
  DaemonRun daemon(box, port, "halvanevpn-daemon-test");
  proto::WireguardStartRequest request = wireguard_request();
  // The stub is told to exit with 1, so each turn of the tool fails. With two retries allowed, the
  // attempt number can only be 1 or 2.
  request.cli_mode =
      proto::CliModeConfig{.enabled = true, .args = {"--exit", "1"}, .max_retries = 2, .cooldown_seconds = 1};
  auto stream = daemon.open("WireguardStart", request);
  ASSERT_TRUE(stream->until("wireguard-stats"));

  remove_adapter("wg0");
  ASSERT_TRUE(stream->until("wireguard-disconnected"));
  // Forgets everything up to the first disconnect, so the list compared below begins with the
  // recovery itself.
  stream->seen.clear();
  ASSERT_TRUE(stream->until("wireguard-connected"));
  // The restart stops what is left of the tunnel first.
  EXPECT_EQ(stream->seen,
            (std::vector<std::string>{"wireguard-disconnected", "wireguard-interface", "wireguard-peer-added",
                                      "wireguard-peer-added", "wireguard-connected"}));
  EXPECT_TRUE(interfaces().contains("wg0"));

  // Makes creating an adapter fail with error 5. It is written after the first recovery and before
  // the adapter is removed again; earlier it would break that recovery, later the first retry
  // might succeed.
  std::ofstream(winsim::state_dir() / "faults.json")
      << R"({"WireGuardCreateAdapter": {"times": 0, "error": 5}})";
  remove_adapter("wg0");
  // Reported only when all five attempts are used up, hence attempt 5 of 5 in the payload.
  const auto failed = stream->until("vpn-reconnect-failed");
  ASSERT_TRUE(failed) << daemon.process().output();
  EXPECT_EQ(
      failed->payload,
      "{\"action\":\"request-new-server-config\",\"attempt\":5,\"max_attempts\":5,\"protocol\":\"wireguard\","
      "\"reason\":\"reconnect-failed\"}");

  // Then the product's command-line tool gets its turns, and fails too.
  // (A status replaced before the forwarder woke is not reported, so either attempt may be the one seen.)
  const auto invoking = stream->until("vpn-cli-reconnect");
  ASSERT_TRUE(invoking);
  EXPECT_TRUE(invoking->payload ==
                  "{\"action\":\"cli-reconnect-invoking\",\"attempt\":1,\"protocol\":\"wireguard\"}" ||
              invoking->payload ==
                  "{\"action\":\"cli-reconnect-invoking\",\"attempt\":2,\"protocol\":\"wireguard\"}")
      << invoking->payload;
  // Comes after both turns of the tool have failed. It carries no attempt number, unlike the
  // events for the single turns.
  const auto exhausted = stream->until("vpn-cli-reconnect-failed");
  ASSERT_TRUE(exhausted);
  EXPECT_EQ(exhausted->payload, "{\"action\":\"cli-reconnect-exhausted\",\"protocol\":\"wireguard\"}");
}

TEST_F(DaemonVpnTest, AStopDuringASlowSetUpCancelsTheStartAndLeavesNoAdapterRouteDnsOrServerRule) {
  DaemonRun daemon(box, port);
  ASSERT_TRUE(daemon.answer("KillSwitchEnable", proto::KillSwitchEnableRequest{.allow_lan = true}).success);
  // The adapter comes up with its addresses and routes; its DNS servers take a while.
  std::ofstream(winsim::state_dir() / "faults.json") << R"({"netsh interface ip set dns": {"delay_ms": 3000}})";
  auto stream = daemon.open("WireguardStart", wireguard_request());
  ASSERT_TRUE(stream->until("wireguard-status"));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The three-second delay on the DNS step leaves a window in which the adapter exists but the
  // start has not finished. The stop must fall into that window, so the test polls every 10 ms for
  // the adapter.
  while (!interfaces().contains("wg0") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(interfaces().contains("wg0")) << daemon.process().output();

  const auto stopped = daemon.answer("WireguardStop");
  EXPECT_EQ(stopped.command, "wireguard-stop");
  EXPECT_TRUE(stopped.success);
  // Checked without polling: the stop may answer only after the half-built tunnel has been taken
  // down.
  EXPECT_FALSE(interfaces().contains("wg0")) << "adapter, routes and DNS are gone when the stop answers";
  // Uses `next` and not `until`, so the error must be the very next event after the status. A
  // "wireguard-started" or "wireguard-connected" slipping in between would fail the test.
  const auto ended = stream->next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->command, "wireguard-error");
  EXPECT_EQ(ended->message, "WireGuard start cancelled by a stop");

  EXPECT_EQ(daemon.answer("WireguardStatus").payload,
            "{\"interface\":null,\"ipv4\":[\"203.0.113.5\",\"198.51.100.7\"],\"ipv6\":[],\"running\":false,"
            "\"status\":\"Disconnected\"}");
  // Cancelling the tunnel leaves the kill switch on but clears its interface and server.
  EXPECT_EQ(daemon.answer("KillSwitchStatus").payload,
            "{\"available\":true,\"enabled\":true,\"vpn_interface\":null,\"vpn_server\":null}");
  const auto rules = firewall()["rules"];
  // A leftover rule would keep the cancelled tunnel's server reachable through the kill switch.
  EXPECT_FALSE(std::any_of(rules.begin(), rules.end(), [](const auto& rule) {
    return rule.value("remoteip", "") == "203.0.113.5";
  })) << "no rule lets the cancelled tunnel's server through";
}

TEST_F(DaemonVpnTest, TwoStartsAtOnceLeaveOneTunnel) {
  DaemonRun daemon(box, port);
  // Different interface names make it possible to see which of the two starts has left its
  // adapter.
  auto named = [this](const std::string& name) {
    proto::WireguardStartRequest request = wireguard_request();
    request.interface_name = name;
    return request;
  };
  auto first = daemon.open("WireguardStart", named("wga"));
  // Opened before anything is read from the first stream, so the daemon has both starts in hand
  // together.
  auto second = daemon.open("WireguardStart", named("wgb"));
  ASSERT_TRUE(first->until("wireguard-connected"));
  ASSERT_TRUE(second->until("wireguard-connected"));
  const auto adapters = interfaces();
  // Comparing the two flags for inequality means that exactly one adapter is there; both or
  // neither would fail. Which one wins is left open, and the checks below follow the winner.
  ASSERT_NE(adapters.contains("wga"), adapters.contains("wgb")) << adapters.dump();
  const std::string up = adapters.contains("wga") ? "wga" : "wgb";
  EXPECT_NE(daemon.answer("WireguardStatus").payload.find("\"interface\":\"" + up + "\""), std::string::npos);

  EXPECT_TRUE(daemon.answer("WireguardStop").success);
  EXPECT_FALSE(interfaces().contains(up));
}

TEST_F(DaemonVpnTest, RequestsBeyondTheirLimitsAreRefusedWithTheirTexts) {
  DaemonRun daemon(box, port);
  // Copies the valid request and applies one change, so each case breaks one rule and the message
  // can be tied to it.
  const auto with = [this](auto change) {
    proto::WireguardStartRequest request = wireguard_request();
    change(request);
    return request;
  };
  const std::string outside = (box.root() / "elsewhere").string();
  std::filesystem::create_directories(outside);
  // One more than the 256 characters allowed. The other cases also go just past their limit, such
  // as 101 peers for 100 or 65536 for a port of at most 65535, apart from the keepalive of 70000.
  const std::string long_text(257, 'a');
  struct Case {
    proto::WireguardStartRequest request;
    std::string message;
  };
  const Case cases[] = {
      {with([&](auto& r) { r.interface_name = long_text; }), "interface_name too long (max 256 chars)"},
      {with([&](auto& r) { r.private_key = long_text; }), "private_key too long (max 256 chars)"},
      {with([&](auto& r) { r.address = long_text; }), "address too long (max 256 chars)"},
      {with([&](auto& r) { r.dns = std::string(1025, '1'); }), "dns too long (max 1024 chars)"},
      {with([&](auto& r) { r.resource_path = std::string(4097, 'p'); }),
       "resource_path too long (max 4096 chars)"},
      {with([&](auto& r) { r.peers.resize(101); }), "Too many peers (max 100)"},
      {with([&](auto& r) { r.peers[0].public_key = long_text; }), "Peer public_key too long (max 256 chars)"},
      {with([&](auto& r) { r.peers[1].endpoint = long_text; }), "Peer endpoint too long (max 256 chars)"},
      {with([&](auto& r) { r.peers[0].allowed_ips.push_back(long_text); }),
       "Peer allowed_ip too long (max 256 chars)"},
      {with([&](auto& r) { r.listen_port = 65536; }), "listen_port out of range (max 65535)"},
      {with([&](auto& r) { r.peers[0].persistent_keepalive = 70000; }),
       "Peer persistent_keepalive out of range (max 65535)"},
      {with([&](auto& r) { r.cli_mode = proto::CliModeConfig{.args = std::vector<std::string>(51, "x")}; }),
       "cli_mode.args too many (max 50)"},
      {with([&](auto& r) { r.cli_mode = proto::CliModeConfig{.executable = std::string(4097, 'x')}; }),
       "cli_mode.executable too long (max 4096 chars)"},
      {with([&](auto& r) { r.cli_mode = proto::CliModeConfig{.args = {std::string(4097, 'x')}}; }),
       "cli_mode arg too long (max 4096 chars)"},
      {with([&](auto& r) { r.cli_mode = proto::CliModeConfig{.enabled = true, .executable = "/bin/sh"}; }),
       "cli_mode.executable invalid: executable \"/bin/sh\" is not the product's command-line tool "
       "\"halvane-cli\""},
      {with([&](auto& r) { r.resource_path = outside; }),
       "resource_path \"" + outside + "\" lies outside the daemon's folders"},
  };
  // All the cases go to the same daemon, so a refused request must not disturb the next one. Each
  // is answered with a single error event, and the call itself still ends with an OK status.
  for (const Case& c : cases) {
    const auto responses = daemon.call("WireguardStart", c.request);
    ASSERT_EQ(responses.size(), 1u) << c.message;
    EXPECT_EQ(responses[0].command, "wireguard-error");
    EXPECT_TRUE(responses[0].error);
    EXPECT_EQ(responses[0].message, c.message);
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing is written outside the daemon's folders";
  EXPECT_FALSE(interfaces().contains("wg0"));

  proto::KillSwitchEnableRequest many{.extra_api_domains = std::vector<std::string>(51, "a.example")};
  EXPECT_EQ(daemon.answer("KillSwitchEnable", many).message, "Too many extra_api_domains (max 50)");
  // 254 characters, one above the longest domain name allowed. This checks the length of one name,
  // while the request before it checks the number of names.
  proto::KillSwitchEnableRequest long_domain{.extra_api_domains = {std::string(254, 'a')}};
  EXPECT_EQ(daemon.answer("KillSwitchEnable", long_domain).message, "Domain name too long (max 253 chars)");
  // A refused request must not leave the kill switch partly applied.
  EXPECT_EQ(kill_switch_rules(), 0u);

  EXPECT_EQ(daemon.answer("ShadowsocksStart", proto::ShadowsocksStartRequest{}).message,
            "ShadowSocks not yet implemented");
  EXPECT_EQ(daemon.answer("ShadowsocksStatus").payload, "{\"running\": false}");
}

}  // namespace
}  // namespace halvane
