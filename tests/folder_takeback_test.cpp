// The daemon as root against another account (uid 65534) that races it for
// the folders it keeps in the program-data folder, which every user may create
// folders in: the daemon starts every time, its token lands in a folder of its
// own, and OpenVPN starts with its copies and status file in folders of the
// daemon's. Needs root to make that account; without root the tests are
// skipped (the modules' own tests cover the rest).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/daemon_run.hpp"
#include "testing/support/intruder.hpp"

namespace halvane {
namespace {

namespace fsys = std::filesystem;

class FolderTakebackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
    box_.set_env("NO_COLOR", "1");
    box_.set_env("HALVANE_LOG", "info");
    box_.set_env("HALVANE_GRPC_PORT", std::to_string(port_));
    box_.share_program_data();
    const fsys::path resources = box_.root() / "ProgramFiles" / "Halvane" / "resources";
    fsys::create_directories(resources);
    fsys::copy_file(testing::bin_dir() / "halvane.openvpn.exe", resources / "halvane.openvpn.exe");
    fsys::create_directories(files_);
    std::ofstream(files_ / "config.ovpn")
        << "client\nremote 10.0.0.1 1194 udp\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
           "</ca>\n#winsim stdout Initialization Sequence Completed\n";
    std::ofstream(files_ / "auth.txt") << "user\nsecret\n";
  }

  // Starts OpenVPN as the GUI program does and gives the commands streamed
  // until it is up or the start failed, with the error's message.
  std::vector<std::string> start_openvpn(testing::DaemonRun& daemon) {
    fsys::create_directories(resource_path_);
    auto start = daemon.open("OpenVPNStart", proto::OpenVpnStartRequest{.resource_path = resource_path_.string(),
                                                                         .config_path = (files_ / "config.ovpn").string(),
                                                                         .auth_user_pass = (files_ / "auth.txt").string(),
                                                                         .status_path = "openvpn-status.txt"});
    std::vector<std::string> seen;
    while (auto response = start->next()) {
      seen.push_back(response->command + (response->error ? " !" + response->message : ""));
      if (response->command == "openvpn-connected" || response->error) break;
    }
    start->cancel();
    return seen;
  }

  // Each folder is a folder of root's alone, with `mode`, and holds nothing of
  // the other account's.
  static void expect_daemons_own(const std::vector<fsys::path>& folders, unsigned mode) {
    for (const auto& folder : folders) {
      struct stat info {};
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
      EXPECT_EQ(info.st_uid, 0u) << folder;
      EXPECT_EQ(info.st_mode & 07777, mode) << folder;
      for (const auto& entry : fsys::directory_iterator(folder)) {
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << entry.path();
      }
    }
  }

  testing::Sandbox box_;
  const std::uint16_t port_ = testing::free_local_port();
  const fsys::path files_ = box_.root() / "files";
  const fsys::path product_ = box_.program_data() / "Halvane";
  const fsys::path resource_path_ = product_ / "res";
  const fsys::path state_ = box_.program_data() / "HalvaneVPN";
  const std::vector<std::string> connected_ = {"openvpn-status", "openvpn-started", "openvpn-stdout",
                                               "openvpn-connected"};
};

TEST_F(FolderTakebackTest, TheDaemonAndOpenVpnStartEveryTimeWhileAnotherAccountRacesForTheirFolders) {
  testing::Intruder intruder(box_.program_data(), {"Halvane", "HalvaneVPN"}, {"run", "openvpn", "openvpn-status"});
  while (intruder.rounds() < 10) ::usleep(1000);
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE(start);
    // Each start finds the names in the other account's hands again.
    for (const auto& folder : {product_, state_}) {
      std::error_code ec;
      fsys::rename(folder, box_.program_data() / ("earlier-" + folder.filename().string() + std::to_string(start)), ec);
    }
    testing::DaemonRun daemon(box_, port_);
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(daemon.answer("SystemPid").command, "system-pid") << "the token read by name is the daemon's";
    expect_daemons_own({product_, product_ / "run"}, 0755);

    EXPECT_EQ(start_openvpn(daemon), connected_);
    expect_daemons_own({state_, state_ / "openvpn", state_ / "openvpn-status"}, 0700);
    EXPECT_EQ(daemon.call("OpenVPNStop").at(0).command, "openvpn-stop");

    daemon.process().signal(SIGINT);
    EXPECT_EQ(daemon.process().wait(), 0) << daemon.process().output();
  }
}

TEST_F(FolderTakebackTest, OpenVpnStartsAfterTheKillSwitchTookBackAStateFolderPlantedWithItsFolders) {
  for (const auto& folder : {state_, state_ / "openvpn", state_ / "openvpn-status"}) {
    fsys::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    ASSERT_EQ(::chown(folder.c_str(), testing::kIntruderUid, testing::kIntruderUid), 0);
  }
  testing::DaemonRun daemon(box_, port_);
  ASSERT_TRUE(daemon.answer("KillSwitchEnable", proto::KillSwitchEnableRequest{}).success);
  expect_daemons_own({state_}, 0700);

  EXPECT_EQ(start_openvpn(daemon), connected_);
  expect_daemons_own({state_, state_ / "openvpn", state_ / "openvpn-status"}, 0700);
  EXPECT_EQ(daemon.call("OpenVPNStop").at(0).command, "openvpn-stop");
  EXPECT_TRUE(daemon.answer("KillSwitchDisable").success);
  daemon.process().signal(SIGINT);
  EXPECT_EQ(daemon.process().wait(), 0) << daemon.process().output();
}

}  // namespace
}  // namespace halvane
