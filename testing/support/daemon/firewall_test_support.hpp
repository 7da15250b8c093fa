/*
 * Lets firewall tests run netsh commands without a process and then inspect or preset the outcome.
 * The runner and the helpers meet in the simulated state: commands go to the simulator, while the
 * readers load the firewall state afresh on each call, so a value kept from before a command does
 * not follow later changes.
 */
#pragma once
// Test support: the stand-in netsh run in-process, and the simulated
// firewall's state as the tests read it.

#include <fstream>
#include <string>
#include <vector>

#include "network/killswitch/netsh.hpp"
#include "tools/netsh_advfirewall.hpp"
#include "winsim/state.hpp"
#include "winsim/store.hpp"

namespace halvane::daemon::testing_support {

inline NetshRunner in_process_netsh() {
  // A command that fails is still a successful Result here; the failure shows in exit_code and the
  // two output texts.
  return [](const std::vector<std::string>& args) -> Result<process::Output> {
    const winsim::tools::NetshOutput output = winsim::tools::netsh_advfirewall(args);
    return process::Output{
        .exit_code = output.exit_code, .stdout_bytes = output.out, .stderr_bytes = output.err};
  };
}

inline winsim::Json firewall_state() { return winsim::read_state(winsim::tools::kFirewallFile).value(); }

// "inbound,outbound" of one profile, with the Windows defaults.
inline std::string profile_policy(const std::string& profile) {
  const winsim::Json firewall = firewall_state();
  // A profile missing from the state is not an error, so a test can read the policy before
  // anything has set it.
  if (!firewall.contains("profiles") || !firewall["profiles"].contains(profile)) {
    return "BlockInbound,AllowOutbound";
  }
  const winsim::Json& entry = firewall["profiles"][profile];
  return entry["inbound"].get<std::string>() + "," + entry["outbound"].get<std::string>();
}

inline std::vector<std::string> all_profile_policies() {
  return {profile_policy("domain"), profile_policy("private"), profile_policy("public")};
}

// The rules in the order they were added.
inline winsim::Json firewall_rules() {
  const winsim::Json firewall = firewall_state();
  // State without a rules entry gives an empty array, so callers can loop over it directly.
  return firewall.contains("rules") ? firewall["rules"] : winsim::Json::array();
}

inline std::vector<std::string> rule_names() {
  std::vector<std::string> names;
  for (const auto& rule : firewall_rules()) names.push_back(rule["name"].get<std::string>());
  return names;
}

inline void set_profile(const std::string& profile, const std::string& inbound, const std::string& outbound) {
  (void)winsim::update_state(
      winsim::tools::kFirewallFile, [&](winsim::Json& firewall) -> winsim::Outcome<void> {
        // The whole entry is replaced, with the state forced to ON. Setting public to BlockInbound
        // and BlockOutbound makes profile_policy return "BlockInbound,BlockOutbound" for it.
        firewall["profiles"][profile] = {{"state", "ON"}, {"inbound", inbound}, {"outbound", outbound}};
        return {};
      });
}

inline void write_faults(const std::string& json) {
  // Opening the file truncates it, so each call replaces the earlier faults; the temporary stream
  // closes at the end of the statement, before the caller goes on.
  std::ofstream(winsim::state_dir() / "faults.json") << json;
}

inline std::size_t netsh_command_count() { return winsim::tools::recorded_netsh_commands().size(); }

}  // namespace halvane::daemon::testing_support
