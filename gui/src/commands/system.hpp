#pragma once
// System information commands: what the page learns of the machine and the user. The Windows
// calls and child processes here block; callers run them on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// The application data directory as a path text.
std::string get_app_data_dir(const webshell::AppHandle& app);

// The version line that "cmd /C ver" prints; "unknown" when cmd cannot run or prints nothing.
std::string get_os_version();

// The computer's DNS host name, else its physical DNS host name; "LocalHost" when neither reads.
std::string get_device_name();

// The name of the user the program runs as; "Unknown" when it cannot be read.
std::string get_user_name();

// The file in the application data folder that keeps the program's own machine id.
inline constexpr const char* kMachineIdFile = "machine_id";

// The machine's hardware UUID from PowerShell, else from wmic. The all-F UUID, in any letter
// case, counts as none from either tool. A machine without one (many virtual and home-built
// ones) gets a random UUID, upper-case like the hardware's, made at the first call and kept
// owner-only as "machine_id" in `data_dir`, so every later call and start answers the same; a kept
// file that holds no UUID is replaced. Errors only when that id can be neither read nor kept:
// "Could not get machine UUID: …", "Could not keep a machine UUID: …".
Result<std::string> get_machine_id(const std::filesystem::path& data_dir);

// SHA-256 of the running program's file as 64 lower-case hex digits, read 8192 bytes at a time.
// Errors: "Failed to get executable path: …", "Failed to open file: …", "Failed to read file: …".
Result<std::string> get_asar_hash();

// A child's output as text: invalid UTF-8 replaced, white space trimmed at both ends.
std::string output_text(std::string_view bytes);

}  // namespace halvane::gui
