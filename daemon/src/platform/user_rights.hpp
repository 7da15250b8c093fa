#pragma once
// Acting with another process's user's rights for a moment, as Windows
// impersonation does: the calling thread alone takes on that user, and takes
// its own rights back before the work returns.

#include <cstdint>
#include <functional>

#include "base/error.hpp"

namespace halvane::daemon {

// Runs `work` on the calling thread with the rights of the user that runs
// process `pid`. Use a thread that does nothing else meanwhile, such as a
// blocking-pool job. Errors, each with the Windows error code: "Cannot open
// the calling process", "Cannot read the calling process's token", "Cannot act
// as the calling user" (a daemon without the administrators' rights may act
// only as its own user). A thread that cannot take its own rights back ends
// the daemon.
Status with_rights_of(std::uint32_t pid, const std::function<void()>& work);

}  // namespace halvane::daemon
