// The Service Control Manager's API for programs that ask it about a service:
// handles on the manager and on a service, opened with the rights the caller's
// account may have, and the status and configuration queries, answered from
// the service records.

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "winbase.h"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/scm.hpp"
#include "winsim/text.hpp"
#include "winsvc.h"

namespace {

// What any account may ask of the manager and of a service; the rest is the administrators'.
constexpr DWORD kManagerRightsOfAll = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                      SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// Start, stop, change and delete are absent from this mask, so a request with one of those bits
// needs an administrator.
constexpr DWORD kServiceRightsOfAll = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                      SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

struct ScObject {
  enum class Kind { Manager, Service } kind;
  DWORD access = 0;
  std::string service;  // a service: its name as registered
};

// Guards the set below; opening, looking up and closing a handle each take it.
std::mutex objects_mutex;
std::set<ScObject*> objects;  // every open handle, so a bad one is refused

// Turns a handle back into its object, or null when it is not open or is of the other kind.
// Membership is tested first and compares addresses alone, so a stray or closed handle is refused
// without being dereferenced.
ScObject* object_of(SC_HANDLE handle, ScObject::Kind kind) {
  std::lock_guard lock(objects_mutex);
  auto* object = reinterpret_cast<ScObject*>(handle);
  if (!objects.contains(object) || object->kind != kind) return nullptr;
  return object;
}

// The object lives on the heap with its address as the handle, and the set's entry is what makes
// that handle valid. CloseServiceHandle frees it.
SC_HANDLE open_object(ScObject object) {
  auto* created = new ScObject(std::move(object));
  std::lock_guard lock(objects_mutex);
  objects.insert(created);
  return reinterpret_cast<SC_HANDLE>(created);
}

// Root is LocalSystem and the administrators; every other uid a standard user.
bool caller_is_administrator() { return ::geteuid() == 0; }

// One bit outside the mask refuses the whole request; rights are not trimmed to what is allowed. A
// standard user asking for SERVICE_QUERY_STATUS | SERVICE_START (0x4 | 0x10 = 0x14) has 0x10 left
// after masking and is refused.
bool may_have(DWORD wanted, DWORD rights_of_all) {
  return caller_is_administrator() || (wanted & ~rights_of_all) == 0;
}

// A null text becomes an empty one, so callers treat an omitted argument and "" alike.
std::string text_of(LPCWSTR text) { return text == nullptr ? std::string() : winsim::to_utf8(std::u16string_view(text)); }

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

SC_HANDLE fail_handle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The service behind a handle opened with `right`; sets the error otherwise.
const ScObject* service_with(SC_HANDLE handle, DWORD right) {
  const ScObject* service = object_of(handle, ScObject::Kind::Service);
  if (service == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The test passes when the handle has at least one bit of `right`, so callers pass a single
  // right; with two, either would be enough.
  if ((service->access & right) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return service;
}

}  // namespace

extern "C" {

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
  // The injected fault comes before the argument checks here and in the other calls that have one,
  // so a test gets its error whatever the arguments are.
  if (auto fault = winsim::injected_fault("OpenSCManagerW")) return fail_handle(*fault);
  if (!text_of(lpMachineName).empty()) return fail_handle(RPC_S_SERVER_UNAVAILABLE);
  const std::string database = text_of(lpDatabaseName);
  if (!database.empty() && !winsim::iequals(database, "ServicesActive"))
    return fail_handle(ERROR_DATABASE_DOES_NOT_EXIST);
  if (!may_have(dwDesiredAccess, kManagerRightsOfAll)) return fail_handle(ERROR_ACCESS_DENIED);
  // Connecting is added to whatever was asked for, so a handle opened with access 0 can still be
  // passed to OpenServiceW.
  return open_object({ScObject::Kind::Manager, dwDesiredAccess | SC_MANAGER_CONNECT, {}});
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  if (auto fault = winsim::injected_fault("OpenServiceW")) return fail_handle(*fault);
  const ScObject* manager = object_of(hSCManager, ScObject::Kind::Manager);
  if (manager == nullptr) return fail_handle(ERROR_INVALID_HANDLE);
  if ((manager->access & SC_MANAGER_CONNECT) == 0) return fail_handle(ERROR_ACCESS_DENIED);
  const std::string name = text_of(lpServiceName);
  if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string::npos)
    return fail_handle(ERROR_INVALID_NAME);
  // The lookup comes before the rights check, so an unknown name reports its own error even to a
  // caller who asks for more than the account may have.
  auto config = winsim::scm::query_service_config(name);
  if (!config) return fail_handle(config.error().code);
  if (!may_have(dwDesiredAccess, kServiceRightsOfAll)) return fail_handle(ERROR_ACCESS_DENIED);
  // The handle keeps the registered spelling and the granted rights but no status or
  // configuration. Queries look the service up again by this name, so they see changes made after
  // the handle was opened.
  return open_object({ScObject::Kind::Service, dwDesiredAccess, config->name});
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                                 LPDWORD pcbBytesNeeded) {
  if (auto fault = winsim::injected_fault("QueryServiceStatusEx")) return fail(*fault);
  const ScObject* service = service_with(hService, SERVICE_QUERY_STATUS);
  if (service == nullptr) return FALSE;
  // The level and the size pointer are checked before anything is written. The size is then stored
  // ahead of the buffer check, so a caller can learn it by passing no buffer.
  if (InfoLevel != SC_STATUS_PROCESS_INFO) return fail(ERROR_INVALID_LEVEL);
  if (pcbBytesNeeded == nullptr) return fail(ERROR_INVALID_PARAMETER);
  *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) return fail(ERROR_INSUFFICIENT_BUFFER);
  auto status = winsim::scm::query_service_status(service->service);
  if (!status) return fail(status.error().code);
  // The caller's buffer is plain bytes with no promised alignment, hence a copy instead of writing
  // through a cast pointer. The size check above covers it as long as the query yields a
  // SERVICE_STATUS_PROCESS.
  std::memcpy(lpBuffer, &*status, sizeof *status);
  return TRUE;
}

BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded) {
  if (auto fault = winsim::injected_fault("QueryServiceConfigW")) return fail(*fault);
  const ScObject* service = service_with(hService, SERVICE_QUERY_CONFIG);
  if (service == nullptr) return FALSE;
  if (pcbBytesNeeded == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // The record is read on every call, so a size learned earlier can be too small if the
  // configuration has changed since; the caller must be ready for ERROR_INSUFFICIENT_BUFFER again.
  auto config = winsim::scm::query_service_config(service->service);
  if (!config) return fail(config.error().code);

  // The texts, each NUL-terminated, after the record; the dependencies are a
  // list ended by a second NUL.
  const std::u16string texts[] = {winsim::to_utf16(config->binary_path), u"", u"", winsim::to_utf16(config->start_name),
                                  winsim::to_utf16(config->display_name)};
  // Texts of 44, 0, 0, 25 and 5 units take 45 + 1 + 1 + 26 + 6 = 79 with their NULs, and the
  // list's second NUL makes 80, so 160 bytes follow the record.
  size_t needed = sizeof(QUERY_SERVICE_CONFIGW);
  for (const auto& text : texts) needed += (text.size() + 1) * sizeof(WCHAR);
  needed += sizeof(WCHAR);  // the dependency list's second NUL
  *pcbBytesNeeded = static_cast<DWORD>(needed);
  if (lpServiceConfig == nullptr || cbBufSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);

  auto* next = reinterpret_cast<WCHAR*>(lpServiceConfig + 1);
  // Copies a text to `next`, ends it with extra_nuls + 1 NULs and returns where it began. An empty
  // text still yields a pointer to a NUL, so the record's text fields are not null. What is
  // written here must add up to `needed`, or the last text would run past the buffer.
  const auto place = [&next](const std::u16string& text, size_t extra_nuls) {
    WCHAR* start = next;
    std::memcpy(next, text.data(), text.size() * sizeof(WCHAR));
    next += text.size();
    for (size_t i = 0; i <= extra_nuls; ++i) *next++ = u'\0';
    return start;
  };
  lpServiceConfig->dwServiceType = config->service_type;
  lpServiceConfig->dwStartType = config->start_type;
  lpServiceConfig->dwErrorControl = 1;  // SERVICE_ERROR_NORMAL
  lpServiceConfig->lpBinaryPathName = place(texts[0], 0);
  lpServiceConfig->lpLoadOrderGroup = place(texts[1], 0);
  lpServiceConfig->dwTagId = 0;
  // The extra NUL here is the one counted separately in `needed`; the two must change together.
  lpServiceConfig->lpDependencies = place(texts[2], 1);
  lpServiceConfig->lpServiceStartName = place(texts[3], 0);
  lpServiceConfig->lpDisplayName = place(texts[4], 0);
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
  ScObject* object = nullptr;
  {
    // The handle leaves the set under the lock before the object is deleted, so of two closes of
    // one handle the second finds nothing and fails. A service's object holds no link to its
    // manager, so the two may be closed in either order.
    std::lock_guard lock(objects_mutex);
    auto found = objects.find(reinterpret_cast<ScObject*>(hSCObject));
    if (found == objects.end()) return fail(ERROR_INVALID_HANDLE);
    object = *found;
    objects.erase(found);
  }
  delete object;
  return TRUE;
}

}  // extern "C"
