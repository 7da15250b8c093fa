/*
 * Closes through release(), which leaves INVALID_HANDLE_VALUE behind, so a second reset() does
 * nothing.
 */
#include "base/native_handle.hpp"

#include <windows.h>

namespace halvane {

NativeHandle invalid_native_handle() { return INVALID_HANDLE_VALUE; }

void UniqueHandle::reset() {
  if (valid()) (void)CloseHandle(release());
}

}  // namespace halvane
