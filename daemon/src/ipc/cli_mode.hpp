#pragma once
// The command-line reconnect settings of a start request: the request's
// `cli_mode` checked and completed with defaults. The privileged daemon runs
// only the product's own command-line tool from the product's own folders.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "config/branding.hpp"
#include "network/cli_reconnect_config.hpp"
#include "proto/messages.hpp"

namespace halvane::daemon {

// Where the product's command-line tool may lie, in search order.
struct CliToolFolders {
  std::vector<std::filesystem::path> folders;
};

// The daemon's own folder, then the product folder (`brand_display_name`)
// under "PROGRAMFILES" and under "PROGRAMFILES(X86)" where those are set.
CliToolFolders cli_tool_folders(const Branding& branding);

// The settings for the controller, or the refusal text that the start
// handlers put after "cli_mode.executable invalid: ". The tool is the request's
// `executable`, else `cli_executable` of the branding: an absolute path, or a
// bare name looked up in `folders`; either way it must be the branding's
// `cli_executable` (optionally with ".exe") inside one of `folders`, and never
// a ".bat" or ".cmd" script.
std::expected<CliReconnectConfig, std::string> build_cli_reconnect_config(
    const proto::CliModeConfig& cli_mode, const Branding& branding, const CliToolFolders& folders);

}  // namespace halvane::daemon
