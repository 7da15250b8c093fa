// The daemon killed with SIGKILL in the middle of a kill-switch enable or a
// WireGuard start, at an exact step of the stand-in (a paused netsh command or
// wireguard.dll entry point), then started again: the firewall is whole and
// no adapter outlives its tunnel. And files torn while the daemon was down.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/daemon_run.hpp"
#include "winsim/network.hpp"
#include "winsim/state.hpp"

namespace halvane {
namespace {

using testing::DaemonRun;

constexpr const char* kPrivateKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPeerKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// The stand-in's pause FIFO: a paused call announces "<pid> <call>" here.
class PausePoint {
 public:
  PausePoint() : path_(winsim::state_dir() / "pause.fifo") {
    std::filesystem::remove(path_);
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PausePoint() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  // The paused process and its call; none when no call paused within the time.
  std::optional<std::pair<pid_t, std::string>> wait() {
    std::string line;
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 30'000) == 1) {
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      line.append(chunk, static_cast<std::size_t>(n));
    }
    const auto blank = line.find(' ');
    if (line.find('\n') == std::string::npos || blank == std::string::npos) return std::nullopt;
    return std::pair{static_cast<pid_t>(std::stol(line.substr(0, blank))),
                     line.substr(blank + 1, line.size() - blank - 2)};
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

class DaemonFaultTest : public ::testing::Test {
 protected:
  DaemonFaultTest() {
    box.set_env("NO_COLOR", "1");
    box.set_env("HALVANE_LOG", "info");
    box.set_env("HALVANE_GRPC_PORT", std::to_string(port));
    std::filesystem::create_directories(resource_dir);
  }

  proto::WireguardStartRequest wireguard_request() const {
    return {
        .private_key = kPrivateKey,
        .address = "10.2.0.2/32",
        .dns = "1.1.1.1",
        .peers = {{.public_key = kPeerKey, .endpoint = "203.0.113.5:51820", .allowed_ips = {"0.0.0.0/0"}}},
        .resource_path = resource_dir.string()};
  }

  static void write_faults(const nlohmann::json& faults) {
    std::ofstream(winsim::state_dir() / "faults.json") << faults.dump();
  }
  // Calls of the stand-in counted since write_faults.
  static std::uint64_t calls_counted() {
    std::ifstream in(winsim::state_dir() / "faults.json");
    return nlohmann::json::parse(in)["*"].value("calls", std::uint64_t{0});
  }
  static nlohmann::json firewall() {
    auto read = winsim::read_state("firewall.json");
    return read ? nlohmann::json::parse(read->dump()) : nlohmann::json::object();
  }
  static nlohmann::json interfaces() {
    auto read = winsim::network::interfaces();
    return read ? nlohmann::json::parse(read->dump()) : nlohmann::json::object();
  }
  // Runs `operation` against a fresh daemon with the stand-in pausing at its
  // `step`-th call, kills the daemon (and a paused tool) there, and hands the
  // daemon's output to `after_restart` beside a daemon started again.
  template <class Operation, class Check>
  void kill_at(std::uint64_t step, Operation operation, Check after_restart) {
    SCOPED_TRACE("step " + std::to_string(step));
    {
      PausePoint pause;
      DaemonRun daemon(box, port);
      write_faults({{"*", {{"nth", step}, {"pause", true}}}});
      auto in_flight = operation(daemon);
      const auto paused = pause.wait();
      ASSERT_TRUE(paused) << daemon.process().output();
      daemon.process().signal(SIGKILL);
      daemon.process().wait();
      if (paused->first != daemon.process().pid()) ::kill(paused->first, SIGKILL);
      std::filesystem::remove(winsim::state_dir() / "faults.json");
      SCOPED_TRACE("paused in " + paused->second);
    }
    DaemonRun restarted(box, port);
    after_restart(restarted);
    restarted.process().signal(SIGINT);
    EXPECT_EQ(restarted.process().wait(), 0) << restarted.process().output();
  }

  testing::Sandbox box;
  const std::uint16_t port = testing::free_local_port();
  const std::filesystem::path resource_dir = box.program_data() / "Halvane" / "tunnel";
};

TEST_F(DaemonFaultTest, AKillSwitchEnableKilledAtAnyStepLeavesTheFirewallAsItWasAfterARestart) {
  // The machine's own firewall: a policy that is not the default, and a rule of the user's.
  ASSERT_TRUE(winsim::update_state("firewall.json", [](winsim::Json& doc) -> winsim::Outcome<void> {
    doc["profiles"]["domain"] = {{"state", "ON"}, {"inbound", "AllowInbound"}, {"outbound", "AllowOutbound"}};
    for (const char* profile : {"private", "public"})
      doc["profiles"][profile] = {
          {"state", "ON"}, {"inbound", "BlockInbound"}, {"outbound", "AllowOutbound"}};
    doc["rules"] = winsim::Json::array(
        {{{"name", "Office printer"}, {"dir", "out"}, {"action", "allow"}, {"remoteip", "192.0.2.9"}}});
    return {};
  }));
  const nlohmann::json original = firewall();
  const proto::KillSwitchEnableRequest request{.allow_lan = true};

  std::uint64_t steps = 0;
  {
    DaemonRun daemon(box, port);
    write_faults({{"*", {{"nth", 1'000'000}, {"pause", true}}}});
    ASSERT_TRUE(daemon.answer("KillSwitchEnable", request).success);
    steps = calls_counted();
    ASSERT_TRUE(daemon.answer("KillSwitchDisable").success);
    daemon.process().signal(SIGINT);
    daemon.process().wait();
  }
  ASSERT_GT(steps, 10u);
  EXPECT_EQ(firewall(), original);

  // Every step of the capture and the first changes, a spread over the rules, and the last steps.
  std::vector<std::uint64_t> chosen;
  for (std::uint64_t step = 1; step <= steps; ++step)
    if (step <= 8 || step + 3 > steps || step % 16 == 0) chosen.push_back(step);
  for (const std::uint64_t step : chosen) {
    kill_at(
        step, [&](DaemonRun& daemon) { return daemon.open("KillSwitchEnable", request); },
        [&](DaemonRun&) { EXPECT_EQ(firewall(), original) << "step " << step; });
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(DaemonFaultTest, AWireguardStartKilledAtAnyStepLeavesNoAdapterAndTheTunnelComesUpAgain) {
  std::uint64_t steps = 0;
  {
    DaemonRun daemon(box, port);
    write_faults({{"*", {{"nth", 1'000'000}, {"pause", true}}}});
    auto stream = daemon.open("WireguardStart", wireguard_request());
    ASSERT_TRUE(stream->until("wireguard-connected")) << daemon.process().output();
    steps = calls_counted();
    ASSERT_EQ(daemon.answer("WireguardStop").command, "wireguard-stop");
    daemon.process().signal(SIGINT);
    daemon.process().wait();
  }
  ASSERT_GT(steps, 3u);
  ASSERT_EQ(interfaces(), nlohmann::json::object());

  for (std::uint64_t step = 1; step <= steps; ++step) {
    kill_at(
        step, [&](DaemonRun& daemon) { return daemon.open("WireguardStart", wireguard_request()); },
        [&](DaemonRun& daemon) {
          EXPECT_EQ(interfaces(), nlohmann::json::object()) << "the adapter went with the daemon";
          auto again = daemon.open("WireguardStart", wireguard_request());
          ASSERT_TRUE(again->until("wireguard-connected")) << daemon.process().output();
          EXPECT_TRUE(interfaces().contains("wg0"));
          EXPECT_EQ(daemon.answer("WireguardStop").command, "wireguard-stop");
          EXPECT_EQ(interfaces(), nlohmann::json::object());
        });
    if (::testing::Test::HasFailure()) return;
  }
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void truncate_to_half(const std::filesystem::path& path) {
  const std::string whole = file_bytes(path);
  ASSERT_GT(whole.size(), 1u) << path;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
}

TEST_F(DaemonFaultTest, TornFilesGiveAClearErrorAndLoseNothingElse) {
  // A kill switch left by a killed daemon whose record was torn while it was down.
  {
    DaemonRun daemon(box, port);
    ASSERT_TRUE(daemon.answer("KillSwitchEnable", proto::KillSwitchEnableRequest{}).success);
    auto stream = daemon.open("WireguardStart", wireguard_request());
    ASSERT_TRUE(stream->until("wireguard-connected"));
    daemon.process().signal(SIGKILL);
    daemon.process().wait();
  }
  truncate_to_half(box.program_data() / "HalvaneVPN" / "killswitch.state");
  const auto key = resource_dir / "daemon.key";
  const auto saved = resource_dir / "wireguard.enc";
  const std::string saved_config = file_bytes(saved);

  DaemonRun daemon(box, port);
  EXPECT_TRUE(daemon.process().wait_for_output("Killswitch state file is unreadable"))
      << daemon.process().output();
  EXPECT_NE(daemon.process().output().find("Failed to parse killswitch state file: "), std::string::npos);
  const auto state = firewall();
  for (const char* profile : {"domain", "private", "public"})
    EXPECT_EQ(state["profiles"][profile]["outbound"], "AllowOutbound") << profile;
  EXPECT_TRUE(state["rules"].empty()) << state.dump();
  EXPECT_FALSE(std::filesystem::exists(box.program_data() / "HalvaneVPN" / "killswitch.state"));

  // A torn saved configuration and a torn key: the start from file says so, and both files stay as they are.
  std::filesystem::copy_file(saved, resource_dir / "openvpn.enc");
  truncate_to_half(resource_dir / "openvpn.enc");
  const proto::OpenVpnStartFromFileRequest from_file{.resource_path = resource_dir.string()};
  const auto start_error = [&] {
    auto start = daemon.open("OpenVPNStartFromFile", from_file);
    const auto error = start->until("openvpn-error");
    return error ? error->message : "no openvpn-error";
  };
  EXPECT_EQ(start_error(), "Failed to load config: Decryption failed");
  truncate_to_half(key);
  const std::string torn_key = file_bytes(key);
  EXPECT_EQ(start_error(), "Failed to load config: Encryption key error");

  // A tunnel still starts with the torn key; only its configuration is not saved.
  auto stream = daemon.open("WireguardStart", wireguard_request());
  ASSERT_TRUE(stream->until("wireguard-connected")) << daemon.process().output();
  EXPECT_TRUE(daemon.process().wait_for_output("Failed to save WireGuard config: Encryption key error"));
  EXPECT_EQ(file_bytes(key), torn_key);
  EXPECT_EQ(file_bytes(saved), saved_config);
  EXPECT_EQ(daemon.answer("WireguardStop").command, "wireguard-stop");
}

}  // namespace
}  // namespace halvane
