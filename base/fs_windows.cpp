/*
 * Implements the file helpers with Win32 calls. A write fills a new temporary file beside the
 * target, closes it and moves it over the target; once that file exists, each failure goes through
 * one lambda that cleans up. Reading opens a link itself, then refuses it by its attributes.
 */
#include "base/fs.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "base/windows_files.hpp"

namespace halvane::fs {
namespace {

// Closes a handle of CreateFileW when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes early so that the result can be checked. The exchange marks the handle invalid before
  // CloseHandle runs, so the destructor does not close it again, even after a failure.
  bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != FALSE; }

 private:
  HANDLE handle_;
};

std::wstring temp_name_for(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return L"." + path.filename().wstring() + wide_name(fmt::format(".{:016x}.tmp", generator()));
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned,
                         Durability durability) {
  const std::filesystem::path temp = path.parent_path() / temp_name_for(path);
  // CREATE_NEW never opens what already stands at the name, a reparse point included.
  FileHandle file(
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(last_error_text());
  // Takes the error as a value because closing and deleting may change the last error. The file is
  // open with no sharing, so it must be closed before it can be deleted.
  const auto failed = [&](DWORD error) {
    if (file.valid()) file.close();
    DeleteFileW(temp.c_str());
    return fail(windows_error_text(error));
  };
  if (const DWORD error = write_whole(file.get(), bytes, durability); error != 0) return failed(error);
  // Closed before the move, which the open handle, sharing nothing, would block.
  if (!file.close()) return failed(GetLastError());
  // Renaming replaces a link at `path` itself, never what it leads to.
  const DWORD flags =
      MOVEFILE_REPLACE_EXISTING | (durability == Durability::Flushed ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(temp.c_str(), path.c_str(), flags)) return failed(GetLastError());
  return {};
}

Result<bool> remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD error = GetLastError();
  // A missing parent folder also means that there is nothing to remove.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return fail(windows_error_text(error));
}

Result<std::string> read_file_no_follow(const std::filesystem::path& path) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return fail(last_error_text());
  DWORD error = 0;
  // Asked of the open handle, not of the path, so the answer concerns the very file that is read
  // below.
  const DWORD attributes = attributes_of(file.get(), error);
  if (error != 0) return fail(windows_error_text(error));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return fail(windows_error_text(ERROR_CANT_ACCESS_FILE));
  std::string bytes;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail(last_error_text());
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

}  // namespace halvane::fs
