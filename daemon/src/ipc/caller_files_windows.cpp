#include "ipc/caller_files.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "base/owned_folder.hpp"
#include "base/windows_files.hpp"

namespace halvane::daemon {

Result<std::string> read_named_file(const NamedFile& file) {
  const std::u8string text = file.path.u8string();
  const std::string path(text.begin(), text.end());
  // A folder opens too, to be refused below as not a file; a named pipe's
  // server may identify the caller but never act as it.
  HANDLE handle = CreateFileW(
      file.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
        error == ERROR_INVALID_NAME)
      return fail(fmt::format("{} file not found: {}", file.what, path));
    if (error == ERROR_ACCESS_DENIED) return fail(fmt::format("{} file not readable: {}", file.what, path));
    return fail(fmt::format("Failed to read {} file: {}", file.what, path), fs::windows_error_text(error));
  }
  const fs::Descriptor in(handle);
  // Only a file on a disk is read: never a pipe, a console or another device.
  if (GetFileType(in.get()) != FILE_TYPE_DISK)
    return fail(fmt::format("{} file is not a regular file: {}", file.what, path));
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(in.get(), FileStandardInfo, &info, sizeof info))
    return fail(fmt::format("Failed to read {} file: {}", file.what, path), fs::last_error_text());
  if (info.Directory) return fail(fmt::format("{} file is not a regular file: {}", file.what, path));
  if (static_cast<unsigned long long>(info.EndOfFile.QuadPart) > kMaxCallerFileBytes)
    return fail(fmt::format("{} file too large: {}", file.what, path));

  std::string bytes;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), chunk, sizeof(chunk), &got, nullptr))
      return fail(fmt::format("Failed to read {} file: {}", file.what, path), fs::last_error_text());
    if (got == 0) break;
    bytes.append(chunk, got);
    if (bytes.size() > kMaxCallerFileBytes)
      return fail(fmt::format("{} file too large: {}", file.what, path));
  }
  return bytes;
}

}  // namespace halvane::daemon
