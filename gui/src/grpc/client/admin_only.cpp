/*
 * Checks one path's owner and access list and succeeds only if no account but the local system and
 * the administrators group owns it or is granted a change. Whatever cannot be read or weighed is
 * an error too, so success means that each check was passed.
 */
#include "grpc/client/admin_only.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <fmt/format.h>

#include <string>

#include "base/quote.hpp"
#include "base/utf16_wide.hpp"

namespace halvane::gui {
namespace {

// Accounts are compared by SID text because these two are the same on every Windows, while account
// names vary with its language.
constexpr std::string_view kLocalSystem = "S-1-5-18";
constexpr std::string_view kAdministrators = "S-1-5-32-544";

// The rights by which someone other than the owner could put other bytes where the file is.
constexpr ACCESS_MASK kFileChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// The rights by which someone could take away or rename what the folder holds, or the folder
// itself. Adding entries is no such change: a name the folder holds cannot be taken over.
constexpr ACCESS_MASK kFolderChanges = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

std::string windows_error(DWORD code) { return "Windows error " + std::to_string(code); }

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

Result<std::string> sid_text(PSID sid) {
  LPWSTR text = nullptr;
  // The wording is made to fit the callers' sentences, "... has an unreadable account" and "...
  // lets an unreadable account change it".
  if (!ConvertSidToStringSidW(sid, &text)) return fail("an unreadable account", windows_error(GetLastError()));
  std::string converted = utf16::to_utf8_from(static_cast<const WCHAR*>(text));
  // The system allocated this text for the caller, who frees it once the copy is made.
  LocalFree(text);
  return converted;
}

bool is_administrative(std::string_view sid) { return sid == kLocalSystem || sid == kAdministrators; }

// Releases the security descriptor that a security query allocated.
struct DescriptorGuard {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~DescriptorGuard() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
};

}  // namespace

// Judges the named object alone; the folders above it need calls of their own.
Status only_administrators_may_change(const std::filesystem::path& path, PathKind kind) {
  const std::string shown = quote_text(utf8_path(path));
  const std::basic_string<WCHAR> name = utf16::from_utf8_as<WCHAR>(utf8_path(path));
  PSID owner = nullptr;
  PACL dacl = nullptr;
  // `owner` and `dacl` point into this descriptor, so it must live until the function returns.
  DescriptorGuard guard;
  const DWORD status = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                             &dacl, nullptr, &guard.descriptor);
  if (status != ERROR_SUCCESS)
    return fail(fmt::format("cannot read the security of {}", shown), windows_error(status));

  auto owner_text = sid_text(owner);
  if (!owner_text) return fail(fmt::format("{} has {}", shown, owner_text.error().description()));
  // The owner counts even without an entry, because Windows lets an owner rewrite the access list.
  if (!is_administrative(*owner_text)) return fail(fmt::format("{} is owned by {}", shown, *owner_text));
  // A missing list grants everyone everything. An empty list is different: it grants nothing, and
  // the loop below has no entries to refuse.
  if (dacl == nullptr) return fail(fmt::format("{} has no access-control list: anyone may change it", shown));

  // The right to add entries passes on a folder, though the same bit on a file means writing its
  // data and is refused.
  const ACCESS_MASK changes = kind == PathKind::File ? kFileChanges : kFolderChanges;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, index, &entry))
      return fail(fmt::format("cannot read the access-control list of {}", shown), windows_error(GetLastError()));
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Inherit-only entries apply to children, not to this object. Deny entries only take rights
    // away, so skipping them can make the answer stricter but never looser.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Other entry types may be laid out differently, so the cast below would not hold for them.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      return fail(fmt::format("{} has an access entry of type {}, which this check cannot weigh", shown,
                              static_cast<unsigned>(header->AceType)));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // One bit in common is enough; an entry that only grants reading is passed over, whoever it
    // names.
    if ((allowed->Mask & changes) == 0) continue;
    // The SID is stored inside the entry, starting at this member, so the member's address is the
    // SID's.
    auto who = sid_text(const_cast<DWORD*>(&allowed->SidStart));
    if (!who) return fail(fmt::format("{} lets {} change it", shown, who.error().description()));
    if (!is_administrative(*who)) return fail(fmt::format("{} lets {} change it", shown, *who));
  }
  return {};
}

}  // namespace halvane::gui
