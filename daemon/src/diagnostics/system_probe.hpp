#pragma once
// What a crash report tells of the machine and of the failing thread, as each
// operating system tells it.

#include <string>
#include <vector>

#include "daemon/src/diagnostics/event.hpp"

namespace halvane::diagnostics {

struct OsDescription {
  std::string name;     // "Linux", "Windows"
  std::string version;  // the kernel release; Windows' major.minor.build
  std::string arch;     // "x86_64"
};

OsDescription describe_os();

// The machine's DNS host name; empty when it cannot be read.
std::string host_name();

// The calling thread's stack, outermost caller first, without capture_stack's
// own frame. Function names are the symbols as the binary has them (mangled),
// where the system can tell them.
std::vector<StackFrame> capture_stack();

}  // namespace halvane::diagnostics
