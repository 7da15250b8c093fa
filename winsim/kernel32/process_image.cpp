// kernel32's process handles, as far as the image-name query needs them: a handle names a running
// process by its identifier, and the query reads the executable's path from /proc.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "windows.h"
#include "winsim/text.hpp"

namespace {

constexpr std::uint32_t kProcessHandleTag = 0x50524f43;  // "PROC"

struct ProcessHandle {
  std::uint32_t tag = kProcessHandleTag;
  DWORD pid = 0;
};

// Reads the tag from the memory behind the handle, so the argument must be null or an open handle
// from OpenProcess.
ProcessHandle* as_process(HANDLE handle) {
  auto* process = static_cast<ProcessHandle*>(handle);
  return process != nullptr && process->tag == kProcessHandleTag ? process : nullptr;
}

}  // namespace

extern "C" {

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  // Signal 0 delivers nothing and only probes the identifier. A refusal for lack of permission
  // still proves that the process exists, so only ESRCH counts as absent.
  if (dwProcessId == 0 || (::kill(static_cast<pid_t>(dwProcessId), 0) != 0 && errno == ESRCH)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return new ProcessHandle{kProcessHandleTag, dwProcessId};
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize) {
  ProcessHandle* process = as_process(hProcess);
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dwFlags != 0 || lpdwSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(process->pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  // readlink neither terminates the text nor reports truncation; a completely filled buffer may be
  // a cut-off path and is treated as a failure.
  if (length <= 0 || length == sizeof target) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::u16string name = winsim::to_utf16(std::string_view(target, static_cast<size_t>(length)));
  // The size counts the terminator on entry but not on return: a 9-unit path needs 10 and reports
  // 9. On failure it is left unchanged.
  if (lpExeName == nullptr || name.size() + 1 > *lpdwSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpExeName, name.data(), name.size() * sizeof(WCHAR));
  lpExeName[name.size()] = u'\0';
  *lpdwSize = static_cast<DWORD>(name.size());
  return TRUE;
}

// The caller owns each handle from OpenProcess and releases it here.
BOOL WINAPI CloseHandle(HANDLE hObject) {
  ProcessHandle* process = as_process(hObject);
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  process->tag = 0;
  delete process;
  return TRUE;
}

}  // extern "C"
