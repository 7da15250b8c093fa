#pragma once
// The Windows calls under the owned folders and files: opening and creating
// relative to an open folder without following a reparse point, renaming and
// deleting through an open handle, the daemon account's security descriptors
// and the check of a handle's owner and DACL. For the Windows implementation
// files only.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/owned_folder.hpp"

namespace halvane::fs {

// "<the system's message> (os error <code>)" for a Windows error code.
std::string windows_error_text(DWORD code);
// The same for GetLastError().
std::string last_error_text();

// The name as the Windows calls take it.
std::wstring wide_name(std::string_view utf8_name);

// Opens or creates `name` inside the open folder `parent` (a single
// component: a name holding a separator, ".", ".." or nothing is refused with
// ERROR_INVALID_NAME), with NtCreateFile's `disposition` (FILE_OPEN,
// FILE_CREATE) and `options` (FILE_OPEN_REPARSE_POINT is always added, so a
// reparse point at `name` is opened itself), and `security` for an entry it
// creates. Returns a Windows error code, 0 when `opened` holds the handle.
DWORD open_relative(HANDLE parent, std::string_view name, ACCESS_MASK access, ULONG disposition,
                    ULONG options, PSECURITY_DESCRIPTOR security, Descriptor& opened);

// What the open handle is: its attributes (FILE_ATTRIBUTE_*); 0 with
// `error` set when they cannot be read.
DWORD attributes_of(HANDLE handle, DWORD& error);

// Renames the entry open as `entry` (with DELETE access) to `name` inside the
// open folder `folder`, replacing what stands there only with `replace`.
// Returns a Windows error code (ERROR_ALREADY_EXISTS when the name is taken),
// 0 on success.
DWORD rename_handle(HANDLE entry, HANDLE folder, std::string_view name, bool replace);

// Marks the entry open as `entry` (with DELETE access) for deletion when its
// last handle closes. Returns a Windows error code, 0 on success.
DWORD delete_handle(HANDLE entry);

// Writes all of `bytes` to the open file, then flushes it to the disk when
// `durability` asks. Returns a Windows error code, 0 on success.
DWORD write_whole(HANDLE file, std::string_view bytes, Durability durability);

// A self-relative security descriptor for a new file or folder of the daemon's
// account: owner the administrators, a protected DACL giving SYSTEM and the
// administrators full control and, when `mode` lets others read (0004), the
// local users reading (and traversing a folder); nobody else anything. A
// folder's entries are inherited by what is created inside.
class OwnedSecurity {
 public:
  static Result<OwnedSecurity> for_mode(unsigned mode, bool folder);
  ~OwnedSecurity();
  OwnedSecurity(OwnedSecurity&& other) noexcept;
  OwnedSecurity& operator=(OwnedSecurity&&) = delete;
  OwnedSecurity(const OwnedSecurity&) = delete;
  OwnedSecurity& operator=(const OwnedSecurity&) = delete;

  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
  // The descriptor's protected DACL, for an existing entry.
  Status apply_dacl(HANDLE handle) const;

 private:
  explicit OwnedSecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
  PSECURITY_DESCRIPTOR descriptor_;
};

// How the open handle (with READ_CONTROL) stands: Own when its owner is the
// daemon's account (the administrators, SYSTEM or the user this process runs
// as) and no allowing entry of its DACL that applies to it gives anyone else
// a right to change it; OpenToOthers when one does, or
// there is no DACL at all (which lets anyone do anything); OtherOwner for any other
// owner; Unusable with `cause` when the security cannot be read.
Standing ownership_of(HANDLE handle, std::string& cause);

}  // namespace halvane::fs
