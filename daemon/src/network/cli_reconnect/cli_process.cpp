#include "network/cli_reconnect/cli_process.hpp"

#include "base/spawn.hpp"
#include "network/cli_reconnect/cli_process_platform.hpp"

namespace halvane::daemon {
namespace {

Result<std::unique_ptr<CliProcess>> launch(const std::filesystem::path& executable,
                                           const std::vector<std::string>& args) {
  // A relative path would name a program in the daemon's working folder.
  if (!executable.is_absolute()) return fail("not an absolute path");
  // As UTF-8 on every platform (Windows' narrow path text is the ANSI code page).
  const std::u8string program = executable.u8string();
  auto spawned = process::spawn_child({.executable = executable,
                                       .argv0 = std::string(program.begin(), program.end()),
                                       .args = args,
                                       .err = process::ChildStream::inherit()});
  if (!spawned) return std::unexpected(spawned.error());
  return adopt_cli_process(std::move(*spawned));
}

}  // namespace

CliLauncher cli_process_launcher() { return launch; }

}  // namespace halvane::daemon
