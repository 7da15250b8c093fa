/*
 * Fills the crash report's machine and stack details from uname, gethostname, backtrace and
 * dladdr; whatever a call cannot tell stays empty.
 */
#include "daemon/src/diagnostics/system_probe.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

namespace halvane::diagnostics {

OsDescription describe_os() {
  OsDescription os;
  utsname names{};
  if (uname(&names) == 0) {
    os.name = names.sysname;
    os.version = names.release;
    os.arch = names.machine;
  }
  return os;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back from the call, so the zeroed last byte ends even a name that was cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<StackFrame> capture_stack() {
  void* addresses[64];
  const int count = backtrace(addresses, 64);
  std::vector<StackFrame> frames;
  // backtrace lists the innermost frame first, and index 0 is this function itself, so the walk
  // runs backwards and stops at 1.
  for (int i = count - 1; i >= 1; --i) {
    StackFrame frame;
    frame.instruction_address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    Dl_info info{};
    if (dladdr(addresses[i], &info) != 0) {
      if (info.dli_fname != nullptr) frame.package = info.dli_fname;
      if (info.dli_sname != nullptr) frame.function = info.dli_sname;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace halvane::diagnostics
