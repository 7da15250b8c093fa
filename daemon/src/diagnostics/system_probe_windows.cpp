/*
 * Gathers the Windows version from ntdll, the DNS host name, and the stack as raw addresses, each
 * paired with the path of the module that holds it. Function names are left unset here. A system
 * call that fails leaves its field or result empty, so the caller still gets a usable value.
 */
#include "daemon/src/diagnostics/system_probe.hpp"

#include <windows.h>

#include <winternl.h>

#include <fmt/format.h>

#include "base/utf16.hpp"

namespace halvane::diagnostics {
namespace {

// ntdll's RtlGetVersion, which no user-mode header declares: the version that
// GetVersionEx would hide behind the program's compatibility manifest.
using RtlGetVersionFn = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);

std::string module_path(const void* address) {
  HMODULE module = nullptr;
  // The first flag makes the second argument an address inside the module instead of a name; the
  // other takes no reference, so there is no handle to release.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  utf16::String path(MAX_PATH, utf16::Unit{});
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut, so the buffer doubles, from 260
    // units to 520 and on, until it fits.
    if (length < path.size()) return utf16::to_utf8(utf16::StringView(path.data(), length));
    path.resize(path.size() * 2);
  }
}

}  // namespace

OsDescription describe_os() {
  OsDescription os{"Windows", {}, "x86_64"};
  const utf16::String ntdll_name = utf16::from_utf8("ntdll.dll");
  const HMODULE ntdll = GetModuleHandleW(ntdll_name.c_str());
  if (ntdll == nullptr) return os;
  const auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version != nullptr && NT_SUCCESS(get_version(&info))) {
    os.version = fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
  }
  return os;
}

std::string host_name() {
  DWORD size = 0;
  // This sizing call is expected to fail with ERROR_MORE_DATA, leaving the needed size, terminator
  // included; the second call sets the length without the terminator, which the resize then drops.
  if (GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size) || GetLastError() != ERROR_MORE_DATA) return {};
  utf16::String name(size, utf16::Unit{});
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return utf16::to_utf8(name);
}

std::vector<StackFrame> capture_stack() {
  void* addresses[64];
  // The 1 skips this function's own frame, so the loop below goes down to index 0.
  const USHORT count = RtlCaptureStackBackTrace(1, 64, addresses, nullptr);
  std::vector<StackFrame> frames;
  for (int i = count - 1; i >= 0; --i) {
    StackFrame frame;
    frame.instruction_address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    frame.package = module_path(addresses[i]);
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace halvane::diagnostics
