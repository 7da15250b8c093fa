/*
 * Loads the WireGuard driver library at run time and hands out its entry points. The first
 * DriverSlot::library() call asks for the folder, loads the module and looks up the functions;
 * later calls get the same shared library or the same exception. Holders of the shared pointer
 * keep the module loaded, and the last one to let go unloads it. Functions here that call Windows
 * report failures as text made by system_error_text.
 */
#include "daemon/wireguard_api/nt/driver.hpp"

#include <array>
#include <string_view>

#include "base/paths.hpp"
#include "base/utf16.hpp"
#include "daemon/wireguard_api/error.hpp"

namespace halvane::wireguard_api {
namespace {

constexpr const char* kLoadFailure = "Failed to load wireguard.dll — ensure it is next to the executable";

// Stores the entry point in `slot` and derives the cast from the slot's type, so that type must
// match the real signature; nothing checks it at run time.
template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& slot, std::string& error) {
  // Through the generic function type, as entry points are looked up by name.
  slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (slot == nullptr)
    error = std::string("GetProcAddress(") + name + "): " + system_error_text(GetLastError());
  return slot != nullptr;
}

}  // namespace

// Function pointers copied out of this object are invalid after the module is freed.
DriverLibrary::~DriverLibrary() {
  if (module != nullptr) FreeLibrary(module);
}

// Trims the line break Windows puts at the end, so code 5 reads "Access is denied. (os error 5)"
// on an English system. A code without a message gives length 0 and becomes "Unknown error".
std::string system_error_text(DWORD code) {
  std::array<WCHAR, 512> buffer{};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  std::string text = utf16::to_utf8(utf16::StringView(buffer.data(), length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

Result<std::shared_ptr<DriverLibrary>> load_wireguard_dll(const std::filesystem::path& folder) {
  const utf16::String path = utf16::from_utf8((folder / "wireguard.dll").string());
  auto library = std::make_shared<DriverLibrary>();

  DWORD previous_mode = 0;
  // Keeps Windows from showing an error box while loading; the setting covers this thread only and
  // is put back below.
  const bool mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode) != FALSE;
  library->module = LoadLibraryExW(path.c_str(), nullptr, 0);
  // Must be read before the mode is restored, as that call may overwrite the thread's last error.
  const DWORD load_error = GetLastError();
  if (mode_set && previous_mode != SEM_FAILCRITICALERRORS) SetThreadErrorMode(previous_mode, nullptr);
  if (library->module == nullptr)
    return fail(kLoadFailure, "LoadLibraryExW: " + system_error_text(load_error));

  std::string error;
  DriverLibrary& l = *library;
  // Stops at the first missing entry point, so `error` names that one.
  const bool resolved =
      resolve(l.module, "WireGuardCreateAdapter", l.CreateAdapter, error) &&
      resolve(l.module, "WireGuardOpenAdapter", l.OpenAdapter, error) &&
      resolve(l.module, "WireGuardCloseAdapter", l.CloseAdapter, error) &&
      resolve(l.module, "WireGuardGetAdapterLUID", l.GetAdapterLUID, error) &&
      resolve(l.module, "WireGuardGetRunningDriverVersion", l.GetRunningDriverVersion, error) &&
      resolve(l.module, "WireGuardDeleteDriver", l.DeleteDriver, error) &&
      resolve(l.module, "WireGuardSetLogger", l.SetLogger, error) &&
      resolve(l.module, "WireGuardSetAdapterLogging", l.SetAdapterLogging, error) &&
      resolve(l.module, "WireGuardGetAdapterState", l.GetAdapterState, error) &&
      resolve(l.module, "WireGuardSetAdapterState", l.SetAdapterState, error) &&
      resolve(l.module, "WireGuardGetConfiguration", l.GetConfiguration, error) &&
      resolve(l.module, "WireGuardSetConfiguration", l.SetConfiguration, error);
  if (!resolved) return fail(kLoadFailure, error);  // releasing `library` frees the module
  return library;
}

DriverSlot::DriverSlot(std::function<Result<std::filesystem::path>()> folder) : folder_(std::move(folder)) {}

std::shared_ptr<DriverLibrary> DriverSlot::library() {
  // The failure is stored, not thrown, because an exception leaving call_once would leave the flag
  // unset and let the next caller try again.
  std::call_once(once_, [this] {
    auto folder = folder_();
    auto loaded = folder ? load_wireguard_dll(*folder) : std::unexpected(folder.error());
    if (loaded) {
      library_ = *std::move(loaded);
    } else {
      failure_ = loaded.error().to_string();
    }
  });
  // Read without a lock: call_once makes its writes visible to every caller, and nothing changes
  // these fields later.
  if (failure_) throw LibraryUnusable(*failure_);
  return library_;
}

DriverSlot& wireguard_dll() {
  // Built on the first call, in a thread-safe way; the executable's path is looked up only when
  // library() first runs.
  static DriverSlot slot([]() -> Result<std::filesystem::path> {
    const std::filesystem::path executable = paths::current_executable();
    if (executable.empty()) return fail("Failed to determine executable path");
    if (!executable.has_parent_path()) return fail("Executable has no parent directory");
    return executable.parent_path();
  });
  return slot;
}

}  // namespace halvane::wireguard_api
