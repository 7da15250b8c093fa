/*
 * Runs a callback while the calling thread impersonates the user of another process.
 * with_rights_of opens the process, then its token, then takes on the user, and a failure at any
 * of these steps returns before the callback has run. Guards undo the steps in reverse order, so
 * the thread has its own rights back before the token and process handles are closed.
 */
#include "platform/user_rights.hpp"

#include <fmt/format.h>
#include <windows.h>

#include <cstdlib>

#include "base/log.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::platform::user_rights";

// Call it straight after the failed call, since a later Windows call can replace the thread's last
// error.
std::unexpected<Error> windows_failure(std::string step) {
  return fail(std::move(step), fmt::format("Windows error {}", GetLastError()));
}

// Closes a handle when it goes out of scope.
struct HandleGuard {
  HANDLE handle = nullptr;
  ~HandleGuard() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

// Gives the thread its own rights back however the work ends.
struct RevertGuard {
  ~RevertGuard() {
    if (RevertToSelf()) return;
    log::error(kTarget, "Failed to take the daemon's own rights back (Windows error {})", GetLastError());
    std::abort();
  }
};

}  // namespace

Status with_rights_of(std::uint32_t pid, const std::function<void()>& work) {
  HandleGuard process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (process.handle == nullptr) return windows_failure("Cannot open the calling process");
  HandleGuard token;
  if (!OpenProcessToken(process.handle, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token.handle)) {
    token.handle = nullptr;
    return windows_failure("Cannot read the calling process's token");
  }
  if (!ImpersonateLoggedOnUser(token.handle)) {
    // Built before RevertToSelf, which could overwrite the error code.
    auto refused = windows_failure("Cannot act as the calling user");
    RevertToSelf();
    return refused;
  }
  RevertGuard revert;
  work();
  return {};
}

}  // namespace halvane::daemon
