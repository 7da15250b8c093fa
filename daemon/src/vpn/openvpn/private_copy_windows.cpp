/*
 * Deletes the private copies that an earlier run left in the daemon's folder on Windows. The
 * parent folder is opened and checked first, the private folder is then opened relative to that
 * handle, and its files are listed and removed through the second handle. Working from handles
 * keeps the checks and the deletions on the same folders even if a path is renamed meanwhile. Any
 * check that fails ends the work without deleting.
 */
#include "vpn/openvpn/private_copy.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "base/owned_folder.hpp"
#include "base/utf16_wide.hpp"
#include "base/windows_files.hpp"

namespace halvane::daemon {
namespace {

// READ_CONTROL is needed to read the owner and access list, and FILE_READ_ATTRIBUTES to query the
// attributes.
constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// Opens the existing folder at `path`, never through a reparse point, when it
// is the daemon's account's and no one else may change it.
fs::Descriptor open_existing_own_folder(const std::filesystem::path& path) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so the attribute test below can see and
  // reject it.
  HANDLE handle =
      CreateFileW(path.c_str(), kListAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  fs::Descriptor folder(handle);
  DWORD error = 0;
  const DWORD attributes = fs::attributes_of(folder.get(), error);
  if (error != 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return {};
  std::string cause;
  if (fs::ownership_of(folder.get(), cause) != fs::Standing::Own) return {};
  return folder;
}

// The names of the plain files in the open folder: no folder, no reparse point.
std::vector<std::string> file_names(const fs::Descriptor& folder) {
  std::vector<std::string> names;
  // Directory records contain 64-bit fields, so the buffer must be aligned for them.
  alignas(LONGLONG) std::byte buffer[16384];
  // The first call starts the listing from the top; later ones use the plain class to continue, as
  // restarting each time would never reach the end.
  FILE_INFO_BY_HANDLE_CLASS info_class = FileFullDirectoryRestartInfo;
  // Ends at the first failed call, be it the end of the listing or an error; the names gathered so
  // far are returned.
  while (GetFileInformationByHandleEx(folder.get(), info_class, buffer, sizeof buffer)) {
    info_class = FileFullDirectoryInfo;
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + offset);
      if ((entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        // FileNameLength counts bytes and the name has no terminator: 18 bytes make 9 characters.
        names.push_back(
            utf16::to_utf8_from(std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(wchar_t))));
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  return names;
}

}  // namespace

void remove_leftover_private_copies(const std::filesystem::path& folder) {
  const fs::Descriptor state = open_existing_own_folder(folder.parent_path());
  if (!state.valid()) return;
  const std::u8string name = folder.filename().u8string();
  fs::Opened copies = fs::open_folder_at(state, std::string(name.begin(), name.end()));
  if (copies.standing != fs::Standing::Own) return;
  // The names are complete before the first deletion, so removing files can't disturb the listing.
  // A file that can't be removed is passed over.
  for (const std::string& file : file_names(copies.fd)) (void)fs::remove_file_at(copies.fd, file);
}

}  // namespace halvane::daemon
