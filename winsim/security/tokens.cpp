// Process handles (with the image-name and times queries), access tokens (with
// what they say of their user) and impersonation over Linux credentials.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "handleapi.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "winbase.h"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/processes.hpp"
#include "winsim/text.hpp"

namespace {

struct Credentials {
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> groups;  // sorted
  bool operator==(const Credentials&) const = default;
};

struct Object {
  enum class Kind { Process, Token } kind;
  int pidfd = -1;  // a process
  int pid = 0;
  Credentials token;  // a token
  DWORD access = 0;   // a token: the rights it was opened with
};

std::mutex handles_mutex;
std::set<Object*> handles;  // every open handle, so a bad one is refused

HANDLE open_handle(Object object) {
  auto* created = new Object(std::move(object));
  std::lock_guard lock(handles_mutex);
  handles.insert(created);
  return created;
}

// The open object behind `handle`, when it is one of `kind`; the object stays
// valid until CloseHandle, which the caller must not race with its own use.
Object* object_of(HANDLE handle, Object::Kind kind) {
  std::lock_guard lock(handles_mutex);
  auto* object = static_cast<Object*>(handle);
  if (!handles.contains(object) || object->kind != kind) return nullptr;
  return object;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The second value of a "Uid:" or "Gid:" line: the effective id.
std::optional<unsigned> effective_id(const std::string& values) {
  std::istringstream fields(values);
  unsigned real = 0, effective = 0;
  if (!(fields >> real >> effective)) return std::nullopt;
  return effective;
}

std::optional<Credentials> read_credentials(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::optional<unsigned> user, group;
  Credentials credentials;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), values = line.substr(colon + 1);
    if (key == "Uid") user = effective_id(values);
    if (key == "Gid") group = effective_id(values);
    if (key == "Groups") {
      std::istringstream fields(values);
      for (gid_t id = 0; fields >> id;) credentials.groups.push_back(id);
    }
  }
  if (!user || !group) return std::nullopt;
  credentials.user = *user;
  credentials.group = *group;
  std::sort(credentials.groups.begin(), credentials.groups.end());
  return credentials;
}

// Whether the caller may open the token of a process running as `owner`: its
// own account's, or any with the debug privilege, which root alone holds.
bool may_open_token_of(uid_t owner) {
  const uid_t caller = ::geteuid();
  return caller == 0 || caller == owner;
}

// The pseudo-handle of the calling process: never a real handle's address.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// The process behind a pidfd has ended when the pidfd reads as ready.
bool still_runs(int pidfd) {
  pollfd watched{.fd = pidfd, .events = POLLIN, .revents = 0};
  return ::poll(&watched, 1, 0) == 0;
}

// The calling thread's file-system credentials. setfsuid(-1) changes nothing
// and answers the current value.
Credentials thread_credentials() {
  Credentials current;
  current.user = static_cast<uid_t>(::syscall(SYS_setfsuid, -1));
  current.group = static_cast<gid_t>(::syscall(SYS_setfsgid, -1));
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  current.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0) ::syscall(SYS_getgroups, count, current.groups.data());
  std::sort(current.groups.begin(), current.groups.end());
  return current;
}

// Sets the calling thread's credentials; true when all of them took effect.
bool set_thread_credentials(const Credentials& wanted) {
  if (thread_credentials().groups != wanted.groups &&
      ::syscall(SYS_setgroups, wanted.groups.size(), wanted.groups.data()) != 0) {
    return false;
  }
  ::syscall(SYS_setfsgid, wanted.group);
  ::syscall(SYS_setfsuid, wanted.user);
  return thread_credentials() == wanted;
}

thread_local std::optional<Credentials> own_credentials;  // set while the thread impersonates

}  // namespace

extern "C" {

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  if (auto fault = winsim::injected_fault("OpenProcess")) {
    SetLastError(*fault);
    return nullptr;
  }
  const long pidfd = dwProcessId == 0 ? -1 : ::syscall(SYS_pidfd_open, static_cast<pid_t>(dwProcessId), 0);
  if (pidfd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return open_handle({.kind = Object::Kind::Process, .pidfd = static_cast<int>(pidfd),
                      .pid = static_cast<int>(dwProcessId), .token = {}});
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (auto fault = winsim::injected_fault("OpenProcessToken")) return fail(*fault);
  const Object* process = object_of(ProcessHandle, Object::Kind::Process);
  if (process == nullptr || TokenHandle == nullptr) return fail(ERROR_INVALID_HANDLE);
  // Read first, then make sure the process still runs: only then was the
  // status file that of this very process and not of a later one with its pid.
  const auto credentials = read_credentials(process->pid);
  if (!credentials || !still_runs(process->pidfd)) return fail(ERROR_ACCESS_DENIED);
  if (!may_open_token_of(credentials->user)) return fail(ERROR_ACCESS_DENIED);
  *TokenHandle = open_handle(
      {.kind = Object::Kind::Token, .pidfd = -1, .pid = process->pid, .token = *credentials, .access = DesiredAccess});
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
  const Object* token = object_of(TokenHandle, Object::Kind::Token);
  if (token == nullptr) return fail(ERROR_INVALID_HANDLE);
  if ((token->access & TOKEN_QUERY) == 0) return fail(ERROR_ACCESS_DENIED);
  if (ReturnLength == nullptr) return fail(ERROR_NOACCESS);
  const bool system = token->token.user == 0;
  switch (TokenInformationClass) {
    case TokenUser: {
      const std::vector<DWORD> rids = system ? std::vector<DWORD>{SECURITY_LOCAL_SYSTEM_RID}
                                             : std::vector<DWORD>{SECURITY_NT_NON_UNIQUE, 0, 0, 0, token->token.user};
      const DWORD sid_size = static_cast<DWORD>(offsetof(SID, SubAuthority) + rids.size() * sizeof(DWORD));
      *ReturnLength = static_cast<DWORD>(sizeof(TOKEN_USER)) + sid_size;
      if (TokenInformation == nullptr || TokenInformationLength < *ReturnLength) return fail(ERROR_INSUFFICIENT_BUFFER);
      auto* record = static_cast<TOKEN_USER*>(TokenInformation);
      auto* sid = reinterpret_cast<SID*>(record + 1);
      sid->Revision = SID_REVISION;
      sid->SubAuthorityCount = static_cast<BYTE>(rids.size());
      sid->IdentifierAuthority = SECURITY_NT_AUTHORITY;
      std::memcpy(sid->SubAuthority, rids.data(), rids.size() * sizeof(DWORD));
      record->User = {.Sid = sid, .Attributes = 0};
      return TRUE;
    }
    case TokenElevation:
      *ReturnLength = sizeof(TOKEN_ELEVATION);
      if (TokenInformation == nullptr || TokenInformationLength != sizeof(TOKEN_ELEVATION)) return fail(ERROR_BAD_LENGTH);
      static_cast<TOKEN_ELEVATION*>(TokenInformation)->TokenIsElevated = system ? 1 : 0;
      return TRUE;
  }
  return fail(ERROR_INVALID_PARAMETER);
}

// The executable's path from /proc, read while the process still runs, so a
// reused pid never answers for it.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize) {
  const Object* process = object_of(hProcess, Object::Kind::Process);
  if (process == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (dwFlags != 0 || lpdwSize == nullptr) return fail(ERROR_INVALID_PARAMETER);
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(process->pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || length == sizeof target || !still_runs(process->pidfd)) return fail(ERROR_ACCESS_DENIED);
  const std::u16string name = winsim::to_utf16(std::string_view(target, static_cast<size_t>(length)));
  if (lpExeName == nullptr || name.size() + 1 > *lpdwSize) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpExeName, name.data(), name.size() * sizeof(WCHAR));
  lpExeName[name.size()] = u'\0';
  *lpdwSize = static_cast<DWORD>(name.size());
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

BOOL WINAPI GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                            LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
  int pid = ::getpid();
  int pidfd = -1;
  if (hProcess != kCurrentProcess) {
    const Object* process = object_of(hProcess, Object::Kind::Process);
    if (process == nullptr) return fail(ERROR_INVALID_HANDLE);
    pid = process->pid;
    pidfd = process->pidfd;
  }
  if (lpCreationTime == nullptr || lpExitTime == nullptr || lpKernelTime == nullptr || lpUserTime == nullptr)
    return fail(ERROR_NOACCESS);
  // Read first, then make sure the process still runs, as for its token.
  const std::uint64_t created = winsim::process_create_time(pid);
  if (created == 0 || (pidfd >= 0 && !still_runs(pidfd))) return fail(ERROR_ACCESS_DENIED);
  *lpCreationTime = {static_cast<DWORD>(created), static_cast<DWORD>(created >> 32)};
  *lpExitTime = *lpKernelTime = *lpUserTime = {0, 0};
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  Object* object = nullptr;
  {
    std::lock_guard lock(handles_mutex);
    auto found = handles.find(static_cast<Object*>(hObject));
    if (found == handles.end()) return fail(ERROR_INVALID_HANDLE);
    object = *found;
    handles.erase(found);
  }
  if (object->pidfd >= 0) ::close(object->pidfd);
  delete object;
  return TRUE;
}

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken) {
  if (auto fault = winsim::injected_fault("ImpersonateLoggedOnUser")) return fail(*fault);
  const Object* token = object_of(hToken, Object::Kind::Token);
  if (token == nullptr) return fail(ERROR_INVALID_HANDLE);
  const Credentials own = own_credentials.value_or(thread_credentials());
  if (!set_thread_credentials(token->token)) {
    set_thread_credentials(own);
    own_credentials.reset();
    return fail(ERROR_PRIVILEGE_NOT_HELD);
  }
  own_credentials = own;
  return TRUE;
}

BOOL WINAPI RevertToSelf(void) {
  if (!own_credentials) return TRUE;
  if (!set_thread_credentials(*own_credentials)) return fail(ERROR_ACCESS_DENIED);
  own_credentials.reset();
  return TRUE;
}

}  // extern "C"
