// The security of files and folders as Windows shows it: an owner and an
// access-control list, derived from the Linux owner, group and mode.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "aclapi.h"
#include "securitybaseapi.h"
#include "winbase.h"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/state.hpp"
#include "winsim/text.hpp"

namespace {

constexpr BYTE kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
constexpr BYTE kWorldAuthority[6] = {0, 0, 0, 0, 0, 1};
// The sub-authorities after S-1-5-21 of this machine's accounts and of its groups.
constexpr DWORD kAccountDomain[3] = {0, 0, 0};
// Differs from the account domain so that a user and a group with the same number get different
// SIDs: 65534 becomes S-1-5-21-0-0-0-65534 as a user and S-1-5-21-0-0-1-65534 as a group.
constexpr DWORD kGroupDomain[3] = {0, 0, 1};

// A security descriptor in self-relative form: this header, then the owner,
// the group and the DACL, each at its offset from the start.
struct RelativeDescriptor {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  DWORD OffsetOwner;
  DWORD OffsetGroup;
  // Stays 0, which means that the descriptor has no SACL.
  DWORD OffsetSacl;
  DWORD OffsetDacl;
};
// The header is copied byte for byte into the result, so padding or a changed field would shift
// what callers read: 1 + 1 + 2 + 4 × 4 = 20.
static_assert(sizeof(RelativeDescriptor) == 20, "SECURITY_DESCRIPTOR_RELATIVE as on Windows");
constexpr WORD kDaclPresent = 0x0004;
// Tells readers that the descriptor's fields are offsets and not pointers.
constexpr WORD kSelfRelative = 0x8000;

using Bytes = std::vector<BYTE>;

// Lays out the revision, the count, six authority bytes and then four bytes for each
// sub-authority. One sub-authority gives 12 bytes, two give 16.
Bytes sid(const BYTE (&authority)[6], std::initializer_list<DWORD> rids) {
  Bytes bytes(8 + rids.size() * sizeof(DWORD));
  bytes[0] = SID_REVISION;
  bytes[1] = static_cast<BYTE>(rids.size());
  std::memcpy(bytes.data() + 2, authority, 6);
  size_t at = 8;
  for (const DWORD rid : rids) {
    std::memcpy(bytes.data() + at, &rid, sizeof rid);
    at += sizeof rid;
  }
  return bytes;
}

Bytes local_system() { return sid(kNtAuthority, {SECURITY_LOCAL_SYSTEM_RID}); }
Bytes administrators() { return sid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}); }
Bytes everyone() { return sid(kWorldAuthority, {SECURITY_WORLD_RID}); }

// Root appears as the local system account. Other users carry their uid as the last sub-authority.
Bytes owner_sid(uid_t user) {
  if (user == 0) return local_system();
  return sid(kNtAuthority, {SECURITY_NT_NON_UNIQUE, kAccountDomain[0], kAccountDomain[1], kAccountDomain[2],
                            static_cast<DWORD>(user)});
}

Bytes group_sid(gid_t group) {
  if (group == 0) return administrators();
  return sid(kNtAuthority, {SECURITY_NT_NON_UNIQUE, kGroupDomain[0], kGroupDomain[1], kGroupDomain[2],
                            static_cast<DWORD>(group)});
}

// The rights that one rwx triple of the mode grants.
ACCESS_MASK rights_of(unsigned bits, bool folder, bool sticky) {
  ACCESS_MASK mask = 0;
  if ((bits & 4) != 0) mask |= FILE_GENERIC_READ;
  if ((bits & 1) != 0) mask |= FILE_GENERIC_EXECUTE;
  if ((bits & 2) != 0) {
    mask |= FILE_GENERIC_WRITE;
    // On Linux, write permission on a folder also allows removing other people's entries, unless
    // the sticky bit is set. So 0777 grants this right and 01777 does not.
    if (folder && !sticky) mask |= FILE_DELETE_CHILD;
  }
  return mask;
}

void add_allowed(Bytes& acl, WORD& count, ACCESS_MASK mask, const Bytes& who) {
  // A triple without rights adds no entry, instead of one that grants nothing.
  if (mask == 0) return;
  // SidStart only marks where the SID begins, so the size counts the part before it plus the real
  // SID: 8 + 12 = 20 bytes for a SID with one sub-authority.
  const WORD size = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + who.size());
  const size_t at = acl.size();
  acl.resize(at + size);
  ACCESS_ALLOWED_ACE ace{};
  ace.Header = {ACCESS_ALLOWED_ACE_TYPE, 0, size};
  ace.Mask = mask;
  // Built in a local variable and copied, because the byte buffer promises no alignment for the
  // structure.
  std::memcpy(acl.data() + at, &ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
  std::memcpy(acl.data() + at + offsetof(ACCESS_ALLOWED_ACE, SidStart), who.data(), who.size());
  ++count;
}

Bytes dacl_of(const struct stat& info) {
  const bool folder = S_ISDIR(info.st_mode);
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  // Room for the header is reserved first; it is filled in last, when the size and the count are
  // known.
  Bytes acl(sizeof(ACL));
  WORD count = 0;
  add_allowed(acl, count, FILE_ALL_ACCESS, local_system());
  add_allowed(acl, count, FILE_ALL_ACCESS, administrators());
  // Root needs no entry of its own, as local_system already has full access. Any other owner can
  // read and change the permissions even with mode 0000, just as a Linux owner can always call
  // chmod.
  if (info.st_uid != 0)
    add_allowed(acl, count, rights_of((info.st_mode >> 6) & 7, folder, sticky) | READ_CONTROL | WRITE_DAC,
                owner_sid(info.st_uid));
  // Group 0 maps to the administrators, who are already listed with full access.
  if (info.st_gid != 0) add_allowed(acl, count, rights_of((info.st_mode >> 3) & 7, folder, sticky), group_sid(info.st_gid));
  add_allowed(acl, count, rights_of(info.st_mode & 7, folder, sticky), everyone());
  const ACL header{ACL_REVISION, 0, static_cast<WORD>(acl.size()), count, 0};
  std::memcpy(acl.data(), &header, sizeof header);
  return acl;
}

DWORD error_of(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

extern "C" {

// Returns the error code directly and does not set the last error. The descriptor always holds
// owner, group and DACL; SecurityInfo only decides which of the separate pointers are filled.
DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                                   PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                   PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
  if (auto fault = winsim::injected_fault("GetNamedSecurityInfoW")) return *fault;
  if (pObjectName == nullptr || ObjectType != SE_FILE_OBJECT || ppSecurityDescriptor == nullptr)
    return ERROR_INVALID_PARAMETER;
  // Windows lets only holders of a special privilege read the SACL, so the whole request is
  // refused.
  if ((SecurityInfo & SACL_SECURITY_INFORMATION) != 0) return ERROR_PRIVILEGE_NOT_HELD;
  const std::u16string_view name(pObjectName);
  const std::string path = winsim::map_windows_path(winsim::to_utf8(name)).string();
  struct stat info {};
  // stat follows symbolic links, so the result describes the target.
  if (::stat(path.c_str(), &info) != 0) return error_of(errno);

  const Bytes owner = owner_sid(info.st_uid);
  const Bytes group = group_sid(info.st_gid);
  const Bytes dacl = dacl_of(info);
  RelativeDescriptor header{1, 0, static_cast<WORD>(kSelfRelative | kDaclPresent), 0, 0, 0, 0};
  Bytes descriptor(sizeof header);
  const auto append = [&](const Bytes& part, DWORD& offset) {
    offset = static_cast<DWORD>(descriptor.size());
    descriptor.insert(descriptor.end(), part.begin(), part.end());
  };
  // Each call notes the current end as the part's offset. For a file of root and group 0 the owner
  // is at 20, the group at 20 + 12 = 32 and the DACL at 32 + 16 = 48.
  append(owner, header.OffsetOwner);
  append(group, header.OffsetGroup);
  append(dacl, header.OffsetDacl);
  // The offsets are complete only now, so the space kept at the front is filled last.
  std::memcpy(descriptor.data(), &header, sizeof header);

  // One block holds everything, and the caller releases it with LocalFree. The owner, group and
  // DACL pointers point into it and end with it.
  auto* block = static_cast<BYTE*>(LocalAlloc(0, descriptor.size()));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, descriptor.data(), descriptor.size());
  *ppSecurityDescriptor = block;
  if (ppsidOwner != nullptr)
    *ppsidOwner = (SecurityInfo & OWNER_SECURITY_INFORMATION) != 0 ? block + header.OffsetOwner : nullptr;
  if (ppsidGroup != nullptr)
    *ppsidGroup = (SecurityInfo & GROUP_SECURITY_INFORMATION) != 0 ? block + header.OffsetGroup : nullptr;
  if (ppDacl != nullptr)
    *ppDacl = (SecurityInfo & DACL_SECURITY_INFORMATION) != 0 ? reinterpret_cast<PACL>(block + header.OffsetDacl)
                                                               : nullptr;
  if (ppSacl != nullptr) *ppSacl = nullptr;
  return ERROR_SUCCESS;
}

// Hands out a pointer into the caller's list, not a copy, so it is valid only as long as the list
// is.
BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
  if (pAcl == nullptr || pAce == nullptr || pAcl->AclSize < sizeof(ACL) || dwAceIndex >= pAcl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = reinterpret_cast<BYTE*>(pAcl);
  size_t at = sizeof(ACL);
  // Entries differ in length, so the one asked for is reached by stepping over those before it.
  for (DWORD i = 0;; ++i) {
    if (at + sizeof(ACE_HEADER) > pAcl->AclSize) break;
    const auto* header = reinterpret_cast<const ACE_HEADER*>(bytes + at);
    // A size below the header's, such as 0, would keep the walk on the same spot, and one past
    // AclSize would lead out of the list.
    if (header->AceSize < sizeof(ACE_HEADER) || at + header->AceSize > pAcl->AclSize) break;
    if (i == dwAceIndex) {
      *pAce = bytes + at;
      return TRUE;
    }
    at += header->AceSize;
  }
  // Reached when the list has fewer whole entries than its AceCount claims.
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
