// kernel32 of the stand-in: one shared library per process, so that the last
// error is one value per thread for the product and every library it loads.

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "windows.h"
#include "winsim/command_line.hpp"
#include "winsim/faults.hpp"
#include "winsim/machine_names.hpp"
#include "winsim/messages.hpp"
#include "winsim/text.hpp"

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;
// Only remembered for SetThreadErrorMode and GetThreadErrorMode; the loading functions here do not
// consult it.
thread_local DWORD thread_error_mode = 0;

// The kernel ends each argument with a NUL byte, so the text is cut at those bytes and joined
// again under Windows quoting. Empty arguments survive: "a", NUL, NUL, "b", NUL yields three
// arguments, the middle one empty.
std::u16string rebuild_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    // A last argument without its NUL runs to the end of the text.
    if (end == std::string::npos) end = raw.size();
    args.push_back(winsim::to_utf16(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return winsim::join_command_line(args);
}

// The file of a system library: `name` (a bare file name, any case) in the folder of this
// library, where the build puts the stand-in's system libraries. Empty for a name with a path.
std::string system_library_path(LPCWSTR name) {
  if (name == nullptr) return {};
  std::string file = winsim::to_utf8(name);
  if (file.empty() || file.find_first_of("/\\:") != std::string::npos) return {};
  // Goes through unsigned char because tolower is undefined for negative values, which bytes of a
  // non-ASCII name would be where char is signed.
  std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Dl_info self{};
  // Looking up the address of this very function yields the path of the library that contains it,
  // wherever it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&system_library_path), &self) == 0 || self.dli_fname == nullptr) return {};
  std::string folder(self.dli_fname);
  const auto slash = folder.rfind('/');
  // Using "." keeps a slash in the result, so dlopen opens that file instead of searching the
  // library path.
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  return folder + "/" + file;
}

// The system library `name`, opened with `flags` added to RTLD_NOW | RTLD_LOCAL.
HMODULE open_system_library(LPCWSTR name, int flags) {
  const std::string path = system_library_path(name);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat info {};
  // A file that is missing, is not a regular file or cannot be loaded ends in the same
  // ERROR_MOD_NOT_FOUND, as does a library not yet loaded when `flags` holds RTLD_NOLOAD.
  void* module = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | flags) : nullptr;
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(module);
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return last_error; }

void WINAPI SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }

LPWSTR WINAPI GetCommandLineW(void) {
  // Built once, on the first call. Every caller gets the same buffer, which stays valid for the
  // life of the process and must not be freed.
  static std::u16string command_line = rebuild_command_line();
  return command_line.data();
}

// A request for zero bytes still allocates one, so a null result always means that memory ran out.
// Flags other than LMEM_ZEROINIT have no effect.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* memory =
      (uFlags & LMEM_ZEROINIT) != 0 ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
  if (memory == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

// Null is the success value here, and passing null is harmless because free ignores it.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

BOOL WINAPI SetThreadErrorMode(DWORD dwNewMode, LPDWORD lpOldMode) {
  constexpr DWORD kKnown = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  if ((dwNewMode & ~kKnown) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The old mode has to be handed out before it is overwritten. A mode with unknown bits was
  // refused above, leaving both values alone.
  if (lpOldMode != nullptr) *lpOldMode = thread_error_mode;
  thread_error_mode = dwNewMode;
  return TRUE;
}

DWORD WINAPI GetThreadErrorMode(void) { return thread_error_mode; }

// Opens the file at the given path, unlike LoadLibraryW, which takes a bare system library name.
// No file handle and no flags are accepted.
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (auto fault = winsim::injected_fault("LoadLibraryExW")) {
    SetLastError(*fault);
    return nullptr;
  }
  if (lpLibFileName == nullptr || hFile != nullptr || dwFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = winsim::to_utf8(lpLibFileName);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // The file is known to exist at this point, so a failed load is reported as a bad image and
    // not as a missing module.
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return static_cast<HMODULE>(module);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (auto fault = winsim::injected_fault("GetProcAddress")) {
    SetLastError(*fault);
    return nullptr;
  }
  if (hModule == nullptr || lpProcName == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(hModule, lpProcName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

// Both names pass through system_library_path, so "NTDLL.DLL" matches as well. Other libraries are
// opened with RTLD_NOLOAD, which finds only what is already loaded but still adds a reference; the
// dlclose below gives that back.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  // ntdll is mapped into every Windows process from its start: found here even before a first use.
  const bool always_loaded = system_library_path(lpModuleName) == system_library_path(u"ntdll.dll");
  HMODULE module = open_system_library(lpModuleName, always_loaded ? 0 : RTLD_NOLOAD);
  // Windows hands out the loaded module without counting a reference; ntdll stays for good.
  if (module != nullptr && !always_loaded) dlclose(module);
  return module;
}

// Each successful call adds a reference that the caller releases with FreeLibrary.
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (auto fault = winsim::injected_fault("LoadLibraryW")) {
    SetLastError(*fault);
    return nullptr;
  }
  return open_system_library(lpLibFileName, 0);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr || dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId, DWORD /*dwLanguageId*/,
                            LPWSTR lpBuffer, DWORD nSize, va_list* /*Arguments*/) {
  if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string message = winsim::system_message(dwMessageId);
  // An unknown code is recognized by the opening words of its text, so this check and the wording
  // in system_message have to change together.
  if (message.starts_with("Unknown error")) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::u16string text = winsim::to_utf16(message + "\r\n");
  // nSize counts UTF-16 units including the terminator, while the returned length leaves it out: a
  // 10-unit message grows to 12 with its line end, needs nSize 13 and returns 12.
  if (text.size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), lpBuffer);
  lpBuffer[text.size()] = u'\0';
  return static_cast<DWORD>(text.size());
}

}  // extern "C"

extern "C" BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize) {
  winsim::NameKind kind;
  // The NetBIOS name and the DNS host name are both answered from the same stored name; only the
  // physical host name has a kind of its own.
  switch (NameType) {
    case ComputerNameNetBIOS:
    case ComputerNameDnsHostname: kind = winsim::NameKind::Computer; break;
    case ComputerNamePhysicalDnsHostname: kind = winsim::NameKind::Physical; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  const auto answer = winsim::copy_name("GetComputerNameExW", kind, lpBuffer, nSize, false);
  if (!answer.ok) SetLastError(answer.error);
  return answer.ok ? TRUE : FALSE;
}
