/*
 * Pins down the two pure decisions of the process search, name matching and parent checking,
 * without querying the process table. Records are built by hand, so the results don't depend on
 * what is running.
 */
#include "vpn/openvpn/process_search.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace halvane::daemon {
namespace {

TEST(OpenVpnProcessSearch, MatchesOpenVpnImageNames) {
  const Branding branding = load_branding();
  // Covers mixed case, both architecture suffixes and names that hold the brand prefix along with
  // "openvpn".
  for (const std::string name : {"openvpn", "OpenVPN.exe", "OpenVPN-X64.EXE", "openvpn-arm64.exe",
                                 "halvane.openvpn", "halvane.openvpn.exe", "my-halvane-openvpn-helper.exe"}) {
    EXPECT_TRUE(is_openvpn_image(name, branding)) << name;
  }
  // Containing "openvpn" or the brand alone is not enough.
  for (const std::string name : {"openvpn-gui.exe", "halvane.exe", "openvpnserv.exe", "sh"}) {
    EXPECT_FALSE(is_openvpn_image(name, branding)) << name;
  }
}

TEST(OpenVpnProcessSearch, ShellsTheDaemonAndUnknownParentsCountAsOwn) {
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  const auto with_parent = [](std::optional<std::string> name, std::optional<std::uint32_t> pid) {
    // The start time 0 and id 7 are fillers; has_own_parent doesn't read them.
    return OpenVpnProcessInfo{"openvpn.exe", std::move(name), pid, 0, 7};
  };
  EXPECT_TRUE(has_own_parent(with_parent(std::nullopt, std::nullopt)));
  EXPECT_TRUE(has_own_parent(with_parent("anything.exe", own_pid)));
  for (const std::string shell : {"sh", "bash", "powershell.exe", "cmd.exe"}) {
    // The parent id is not the test's own, so the name has to decide.
    EXPECT_TRUE(has_own_parent(with_parent(shell, 1)));
  }
  EXPECT_FALSE(has_own_parent(with_parent("CMD.EXE", 1))) << "compared exactly";
  EXPECT_FALSE(has_own_parent(with_parent("explorer.exe", 1)));
}

}  // namespace
}  // namespace halvane::daemon
