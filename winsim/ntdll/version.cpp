// "ntdll.dll" of the stand-in, as far as the program looks it up by name at run time:
// RtlGetVersion, the simulated system's version from the state folder.

#include <cstring>

#include "windows.h"
#include "winsim/faults.hpp"
#include "winsim/machine.hpp"
#include "winternl.h"
#include "ntstatus.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  if (lpVersionInformation == nullptr || lpVersionInformation->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW))
    return STATUS_INVALID_PARAMETER;
  if (const auto fault = winsim::injected_fault("RtlGetVersion")) return static_cast<NTSTATUS>(*fault);
  const auto info = winsim::machine_info();
  if (!info) return STATUS_UNSUCCESSFUL;
  std::memset(reinterpret_cast<unsigned char*>(lpVersionInformation) + sizeof(ULONG), 0,
              sizeof(RTL_OSVERSIONINFOW) - sizeof(ULONG));
  lpVersionInformation->dwMajorVersion = info->version.major;
  lpVersionInformation->dwMinorVersion = info->version.minor;
  lpVersionInformation->dwBuildNumber = info->version.build;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return STATUS_SUCCESS;
}
