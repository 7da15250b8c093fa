/*
 * Writes this process's PID and creation time into a record file below the program data folder.
 * record_daemon_process reads the identity first, then walks through the brand folder and "run",
 * opening each inside the handle of the one before, and writes the file through the last handle.
 * The write is the last step that can fail, so an earlier error leaves an existing record as it
 * was.
 */
#include "platform/process_record.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "base/daemon_process_record.hpp"
#include "base/log.hpp"
#include "base/owned_folder.hpp"
#include "known_folders/known_folders.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::platform::daemon";

Result<DaemonProcessRecord> this_process() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    return fail("Failed to read the daemon's creation time", fmt::format("Windows error {}", GetLastError()));
  // The two 32-bit halves form one count: high 1 and low 2 give 0x100000002. Windows reuses PIDs,
  // so the creation time is what tells this process from a later one with the same number.
  return DaemonProcessRecord{GetCurrentProcessId(),
                             (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime};
}

}  // namespace

Status record_daemon_process(const Branding& branding) {
  auto record = this_process();
  if (!record) return std::unexpected(std::move(record.error()));
  std::filesystem::path shown = known_folders::program_data();
  auto folder = fs::open_system_folder(shown, false);
  if (!folder) return std::unexpected(std::move(folder.error()));
  for (const auto& component : std::filesystem::path(branding.brand_name) / "run") {
    // Kept in step with the handle for the messages only; the folder itself is opened by its name
    // within `folder`.
    shown /= component;
    fs::Opened opened = fs::open_folder_at(*folder, component.string());
    if (opened.standing != fs::Standing::Own)
      return fail(fmt::format("Failed to record the daemon's process: {} {}", shown.string(),
                              fs::standing_text(opened)));
    folder = std::move(opened.fd);
  }
  const std::filesystem::path path = shown / std::string(kDaemonProcessFile);
  if (auto written = fs::write_file_atomic_at(*folder, std::string(kDaemonProcessFile),
                                              encode_daemon_process(*record), 0644, fs::Durability::Unflushed);
      !written) {
    return fail(fmt::format("Failed to record the daemon's process in {}", path.string()), written.error());
  }
  log::info(kTarget, "Daemon process {} recorded in {}", record->pid, path.string());
  return {};
}

}  // namespace halvane::daemon
