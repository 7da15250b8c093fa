/*
 * Closes through release(), which stores -1 first, so a second reset() does nothing.
 */
#include "base/native_handle.hpp"

#include <unistd.h>

namespace halvane {

NativeHandle invalid_native_handle() { return -1; }

void UniqueHandle::reset() {
  if (valid()) ::close(release());
}

}  // namespace halvane
