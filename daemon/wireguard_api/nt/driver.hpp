#pragma once
// The driver library "wireguard.dll": its module and twelve entry points, and
// the one process-wide handle that loads it on first use.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "daemon/wireguard_api/nt/records.hpp"

namespace halvane::wireguard_api {

struct DriverLibrary {
  HMODULE module = nullptr;
  nt::CreateAdapterFn CreateAdapter = nullptr;
  nt::OpenAdapterFn OpenAdapter = nullptr;
  nt::CloseAdapterFn CloseAdapter = nullptr;
  nt::GetAdapterLuidFn GetAdapterLUID = nullptr;
  nt::GetRunningDriverVersionFn GetRunningDriverVersion = nullptr;
  nt::DeleteDriverFn DeleteDriver = nullptr;
  nt::SetLoggerFn SetLogger = nullptr;
  nt::SetAdapterLoggingFn SetAdapterLogging = nullptr;
  nt::GetAdapterStateFn GetAdapterState = nullptr;
  nt::SetAdapterStateFn SetAdapterState = nullptr;
  nt::GetConfigurationFn GetConfiguration = nullptr;
  nt::SetConfigurationFn SetConfiguration = nullptr;

  DriverLibrary() = default;
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;
  ~DriverLibrary();  // frees the module
};

// Loads "wireguard.dll" from `folder` and resolves all twelve entry points.
// Fails with "Failed to load wireguard.dll — ensure it is next to the
// executable" caused by the loading error; the module is freed again.
Result<std::shared_ptr<DriverLibrary>> load_wireguard_dll(const std::filesystem::path& folder);

// A driver library loaded once, on first use. A failed load is remembered:
// every later use throws the same LibraryUnusable without a new attempt.
class DriverSlot {
 public:
  // `folder` is asked for the library's folder at the first use.
  explicit DriverSlot(std::function<Result<std::filesystem::path>()> folder);

  // The library; throws LibraryUnusable when it could not be loaded.
  std::shared_ptr<DriverLibrary> library();
  // Serialises adapter opens and creations.
  std::mutex& lock() { return lock_; }

 private:
  std::function<Result<std::filesystem::path>()> folder_;
  std::once_flag once_;
  std::shared_ptr<DriverLibrary> library_;
  std::optional<std::string> failure_;
  std::mutex lock_;
};

// The process-wide library, loaded from the executable's folder.
DriverSlot& wireguard_dll();

// "<system message> (os error <code>)" for a Windows error code.
std::string system_error_text(DWORD code);

}  // namespace halvane::wireguard_api
