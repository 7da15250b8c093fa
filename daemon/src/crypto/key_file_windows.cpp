/*
 * Reads and creates the key file through Win32 handles. Reading opens the file once and checks
 * attributes, owner and size on that handle before taking any bytes. Creation holds the folder
 * open, writes a temporary file relative to that handle and renames it through its own handle, so
 * neither step looks the folder's path up again. After the temporary file exists, each failure
 * deletes it through the handle before returning.
 */
#include "crypto/key_file_io.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <utility>

#include "base/owned_folder.hpp"
#include "base/windows_files.hpp"

namespace halvane::daemon::key_file_io {
namespace {

// Wraps the error in the variant explicitly, so that the early returns of read_key can pass just a
// cause.
std::unexpected<std::variant<Existing, Error>> read_failure(std::string cause) {
  return std::unexpected<std::variant<Existing, Error>>(Error("Failed to read key file", std::move(cause)));
}

// The open file's handle, closed with it; none when CreateFileW failed.
fs::Descriptor adopt(HANDLE handle) {
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null; this maps it to an empty
  // descriptor, so that callers need only ask valid().
  return handle == INVALID_HANDLE_VALUE ? fs::Descriptor() : fs::Descriptor(handle);
}

}  // namespace

std::expected<ConfigKey, std::variant<Existing, Error>> read_key(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, so that it can be refused
  // below. READ_CONTROL is needed to query the owner, and sharing for reading alone keeps writers
  // out while the key is read.
  const fs::Descriptor file =
      adopt(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // A missing folder counts as a missing key as well, not as a read failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return std::unexpected(Existing::Missing);
    return read_failure(fs::windows_error_text(error));
  }
  DWORD error = 0;
  const DWORD attributes = fs::attributes_of(file.get(), error);
  if (error != 0) return read_failure(fs::windows_error_text(error));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return read_failure(fs::windows_error_text(ERROR_CANT_ACCESS_FILE));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file.get()) != FILE_TYPE_DISK)
    return read_failure("not a regular file");
  std::string cause;
  // An owner that cannot be determined is a read failure with its cause; only an owner known to be
  // someone else gives the "wrong owner" error.
  const fs::Standing standing = fs::ownership_of(file.get(), cause);
  if (standing == fs::Standing::Unusable) return read_failure(std::move(cause));
  if (standing == fs::Standing::OtherOwner) return std::unexpected(Error("Key file has wrong owner"));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return read_failure(fs::last_error_text());
  if (size.QuadPart != static_cast<LONGLONG>(sizeof(ConfigKey)))
    return std::unexpected(Error(fmt::format("Key file has wrong size ({} bytes)", size.QuadPart)));
  ConfigKey key{};
  DWORD got = 0;
  // ReadFile may deliver less than asked for, and success with 0 bytes means the end of the file,
  // here before the 32nd byte.
  while (got < key.size()) {
    DWORD n = 0;
    if (!ReadFile(file.get(), key.data() + got, static_cast<DWORD>(key.size() - got), &n, nullptr))
      return read_failure(fs::last_error_text());
    if (n == 0) return std::unexpected(Error(fmt::format("Key file has wrong size ({} bytes)", got)));
    got += n;
  }
  return key;
}

// The new key is written to a temporary file created for the administrators
// alone and renamed to `path` through its handle, never over an existing file.
Result<bool> create_key(const std::filesystem::path& path, const ConfigKey& key) {
  const auto failed = [](std::string cause) { return fail("Failed to write key file", std::move(cause)); };
  // Prepared before anything is created, so that the temporary file has its restricted access from
  // its first moment and needs no later tightening.
  auto security = fs::OwnedSecurity::for_mode(0600, false);
  if (!security) return failed(security.error().to_string());
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory at all; the rights asked for are
  // just those for reaching and adding files in it.
  const fs::Descriptor folder =
      adopt(CreateFileW(path.parent_path().c_str(), FILE_TRAVERSE | FILE_ADD_FILE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return failed(fs::last_error_text());
  // One generator per thread, so that simultaneous calls do not share its state without a lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::u8string name = path.filename().u8string();
  // Appends 16 hexadecimal digits to the key file's name; a random value of 255 gives
  // "daemon.key.00000000000000ff".
  const std::string temp = fmt::format("{}.{:016x}", std::string(name.begin(), name.end()), generator());
  fs::Descriptor file;
  // FILE_CREATE fails if the name is already taken, and DELETE access is what later permits both
  // the rename and the deletion through this handle.
  if (const DWORD error = fs::open_relative(folder.get(), temp, FILE_WRITE_DATA | DELETE, FILE_CREATE,
                                            FILE_NON_DIRECTORY_FILE, security->descriptor(), file);
      error != 0)
    return failed(fs::windows_error_text(error));
  DWORD written = 0;
  if (!WriteFile(file.get(), key.data(), static_cast<DWORD>(key.size()), &written, nullptr) ||
      written != key.size() || !FlushFileBuffers(file.get())) {
    // Saved first, because deleting the file may change the thread's last error.
    const DWORD error = GetLastError();
    fs::delete_handle(file.get());
    return failed(fs::windows_error_text(error));
  }
  const std::string final_name(name.begin(), name.end());
  // The last argument forbids replacing, so an existing key makes the rename fail. That case is
  // told apart below as false, for the caller to read the other key.
  const DWORD error = fs::rename_handle(file.get(), folder.get(), final_name, false);
  if (error == 0) return true;
  fs::delete_handle(file.get());
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return failed(fs::windows_error_text(error));
}

}  // namespace halvane::daemon::key_file_io
