/*
 * Implements handle-based file operations on Windows and the security rules that go with them.
 * Names are checked to be a single component and converted to UTF-16 before they reach a system
 * call, and entries are opened relative to a folder handle. OwnedSecurity builds the descriptor
 * that open_relative can give to a new entry or that apply_dacl puts on an existing one, while
 * ownership_of reads an entry's security back and classifies it. Most functions return a Windows
 * error code, with 0 for success, which windows_error_text turns into a message.
 */
#include "base/windows_files.hpp"

#include <aclapi.h>
#include <fmt/format.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/utf16_wide.hpp"

namespace halvane::fs {
namespace {

// Rights that change an entry or what it holds; reading, traversing and the
// plain attributes (read-only, hidden, times) are not among them.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// The user this process runs as (SYSTEM for the service); null when the
// process's token cannot be read.
PSID process_user() {
  // Read once and kept for the life of the process. The SID pointer inside TOKEN_USER points into
  // this same buffer, so the storage must stay in place as long as the returned pointer is used.
  static const std::vector<std::byte> user = [] {
    std::vector<std::byte> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    // This first call is expected to fail; it only reports the size needed for the structure
    // together with its SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
  }();
  return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

bool is_daemon_account(PSID sid) {
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  const PSID user = process_user();
  return user != nullptr && EqualSid(sid, user);
}

bool single_component(std::string_view name) {
  // Both separators are refused, as is "..", so a name cannot lead out of the folder it is joined
  // to.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string_view::npos;
}

}  // namespace

std::string windows_error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, which is copied here before
  // LocalFree releases it.
  std::string message = length == 0 ? "Unknown error" : utf16::to_utf8_from(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break; trimming them gives "Access is denied (os
  // error 5)".
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return fmt::format("{} (os error {})", message, code);
}

std::string last_error_text() { return windows_error_text(GetLastError()); }

std::wstring wide_name(std::string_view utf8_name) { return utf16::from_utf8_as<wchar_t>(utf8_name); }

DWORD open_relative(HANDLE parent, std::string_view name, ACCESS_MASK access, ULONG disposition,
                    ULONG options, PSECURITY_DESCRIPTOR security, Descriptor& opened) {
  if (!single_component(name)) return ERROR_INVALID_NAME;
  std::wstring wide = wide_name(name);
  UNICODE_STRING object_name;
  // The structure borrows the buffer of `wide`, which must therefore outlive the NtCreateFile
  // call. Lengths are in bytes and no terminator is needed.
  object_name.Buffer = wide.data();
  object_name.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // Synchronous I/O on the handle requires SYNCHRONIZE access, so it is added whatever the caller
  // asked for. Sharing read, write and delete lets other handles to the same entry stay open, also
  // while it is renamed or deleted.
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Callers compare against Win32 codes, so the NTSTATUS is translated.
  if (!NT_SUCCESS(status)) return RtlNtStatusToDosError(status);
  opened = Descriptor(handle);
  return 0;
}

DWORD attributes_of(HANDLE handle, DWORD& error) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    error = GetLastError();
    return 0;
  }
  error = 0;
  return info.FileAttributes;
}

DWORD rename_handle(HANDLE entry, HANDLE folder, std::string_view name, bool replace) {
  if (!single_component(name)) return ERROR_INVALID_NAME;
  // The target is named by the full path of the folder open as `folder`: Wine
  // takes neither a root folder in the rename nor a bare name (which it
  // resolves from the working folder).
  std::wstring wide(MAX_PATH, L'\0');
  // When the buffer is too small the call returns the size needed, including the terminator, and
  // the loop retries with that. On success it returns the length without the terminator, which is
  // less than the buffer's size.
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(folder, wide.data(), static_cast<DWORD>(wide.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return GetLastError();
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    wide.resize(length);
  }
  if (wide.starts_with(L"\\\\?\\")) wide.replace(0, 4, L"\\??\\");
  wide += L'\\';
  wide += wide_name(name);
  const std::size_t bytes = wide.size() * sizeof(wchar_t);
  // The structure ends in a one-element name array, so the name's bytes are added to its size. The
  // vector starts zeroed, which leaves the name terminated.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::copy(wide.begin(), wide.end(), info->FileName);
  if (!SetFileInformationByHandle(entry, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
    return GetLastError();
  return 0;
}

DWORD delete_handle(HANDLE entry) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(entry, FileDispositionInfo, &info, sizeof info)) return GetLastError();
  return 0;
}

DWORD write_whole(HANDLE file, std::string_view bytes, Durability durability) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile takes a 32-bit count, so larger content goes out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &done, nullptr)) return GetLastError();
    written += done;
  }
  if (durability == Durability::Flushed && !FlushFileBuffers(file)) return GetLastError();
  return 0;
}

Result<OwnedSecurity> OwnedSecurity::for_mode(unsigned mode, bool folder) {
  // The flags make a folder's entries pass to both files and subfolders created in it; a file has
  // nothing to pass on.
  const std::wstring inherit = folder ? L"OICI" : L"";
  std::wstring sddl = L"O:BAD:P(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)";
  // Only the read bit for others counts: 0755 adds this entry, 0700 does not.
  if ((mode & 0004) != 0) sddl += L"(A;" + inherit + L";0x1200a9;;;BU)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return fail("Failed to build a security descriptor", last_error_text());
  return OwnedSecurity(descriptor);
}

OwnedSecurity::~OwnedSecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

// The source is left with null, so that its destructor does not free the descriptor a second time.
OwnedSecurity::OwnedSecurity(OwnedSecurity&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)) {}

Status OwnedSecurity::apply_dacl(HANDLE handle) const {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted)) return fail(last_error_text());
  // The owner is left as it is. The protected flag keeps the parent folder's inheritable entries
  // from being merged in.
  const DWORD error =
      SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, dacl, nullptr);
  if (error != ERROR_SUCCESS) return fail(windows_error_text(error));
  return {};
}

Standing ownership_of(HANDLE handle, std::string& cause) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    cause = windows_error_text(error);
    return Standing::Unusable;
  }
  // The owner and DACL pointers point into the descriptor, so it is freed only on leaving the
  // function, by whichever return.
  struct Free {
    PSECURITY_DESCRIPTOR descriptor;
    ~Free() { LocalFree(descriptor); }
  } free_descriptor{descriptor};
  // Checked before the DACL because an owner can normally rewrite the DACL, whatever its entries
  // say.
  if (owner == nullptr || !is_daemon_account(owner)) return Standing::OtherOwner;
  if (dacl == nullptr) return Standing::OpenToOthers;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      cause = last_error_text();
      return Standing::Unusable;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An inherit-only entry affects what is created inside a folder, not the object itself, and a
    // deny entry can only take rights away.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // SidStart is the first word of a SID stored inline in the entry, hence its address. An empty
    // DACL never gets here and counts as Own, since it grants nobody anything.
    if ((allowed->Mask & kChangingRights) != 0 && !is_daemon_account(&allowed->SidStart))
      return Standing::OpenToOthers;
  }
  return Standing::Own;
}

}  // namespace halvane::fs
