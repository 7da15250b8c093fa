#pragma once
// A handle of the operating system as the process-starting code passes it
// around: a file descriptor on Linux, a HANDLE on Windows.

#include <utility>

namespace halvane {

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// The value that names no handle (-1; INVALID_HANDLE_VALUE on Windows).
NativeHandle invalid_native_handle();

// Owns one handle and closes it when destroyed.
class UniqueHandle {
 public:
  UniqueHandle() : handle_(invalid_native_handle()) {}
  explicit UniqueHandle(NativeHandle handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  bool valid() const { return handle_ != invalid_native_handle(); }
  NativeHandle get() const { return handle_; }
  // Gives up ownership without closing.
  NativeHandle release() { return std::exchange(handle_, invalid_native_handle()); }
  // Closes the handle, if any.
  void reset();

 private:
  NativeHandle handle_;
};

}  // namespace halvane
