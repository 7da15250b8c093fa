#include "base/child_pipe.hpp"

#include <windows.h>

#include <atomic>
#include <string>

#include "base/last_error.hpp"

namespace halvane::process {

Result<ChildPipe> make_child_pipe() {
  // A name of this process alone: its ID and a count. The first instance is
  // ours or creation fails, and only one client (the write end below) fits.
  static std::atomic<unsigned long long> count{0};
  const std::wstring name = L"\\\\.\\pipe\\halvane-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(count.fetch_add(1));
  UniqueHandle read(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     0, 64 * 1024, 0, nullptr));
  if (!read.valid()) return fail(last_error_text());
  UniqueHandle write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write.valid()) return fail(last_error_text());
  return ChildPipe{std::move(read), std::move(write)};
}

}  // namespace halvane::process
