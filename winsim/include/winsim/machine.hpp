#pragma once
// Who the simulated machine is, from <state>/system.json:
//   {"computer_name": "HALVANE-PC",           DNS host name (GetComputerNameExW)
//    "physical_computer_name": "HALVANE-PC",  physical DNS host name; default: computer_name
//    "user_name": "tester",                   GetUserNameW
//    "version": {"major": 10, "minor": 0, "build": 22631, "revision": 4602},
//    "uuid": "4C4C4544-...",                  the SMBIOS UUID; null: the machine has none
//    "powershell": {"uuid": "..."},           what one tool answers instead ("powershell", "wmic")
//    "wmic": {"uuid": null}}
// Missing members take the defaults below; a missing "uuid" is made once at random and kept,
// so each simulated machine has its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "winsim/store.hpp"

namespace winsim {

inline constexpr std::string_view kSystemFile = "system.json";

struct OsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 22631;
  std::uint32_t revision = 4602;
};

struct MachineInfo {
  std::string computer_name = "HALVANE-PC";
  std::string physical_computer_name = "HALVANE-PC";
  std::string user_name = "tester";
  OsVersion version;
  std::optional<std::string> uuid;
};

// The machine as system.json describes it.
Outcome<MachineInfo> machine_info();

// The machine UUID as `tool` reports it: the tool's own answer when system.json gives one,
// else the machine's.
Outcome<std::optional<std::string>> machine_uuid_for(std::string_view tool);

}  // namespace winsim
