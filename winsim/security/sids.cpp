// Security identifiers: comparing two SIDs and writing one as text.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "sddl.h"
#include "securitybaseapi.h"
#include "winbase.h"
#include "winerror.h"
#include "winsim/text.hpp"

namespace {

// Returns null for a SID that must not be read further. Limiting the count matters because the
// callers go on to read that many sub-authorities.
const SID* valid_sid(PSID sid) {
  const auto* record = static_cast<const SID*>(sid);
  if (record == nullptr || record->Revision != SID_REVISION || record->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES)
    return nullptr;
  return record;
}

std::string sid_text(const SID& sid) {
  unsigned long long authority = 0;
  // The authority is stored with its highest byte first: 0, 0, 0, 0, 0, 5 gives 5.
  for (const BYTE byte : sid.IdentifierAuthority.Value) authority = (authority << 8) | byte;
  char authority_text[24];
  // Values that fit in 32 bits are written in decimal, larger ones as 0x and twelve hex digits.
  std::snprintf(authority_text, sizeof authority_text, authority >> 32 == 0 ? "%llu" : "0x%012llX", authority);
  std::string text = "S-1-" + std::string(authority_text);
  // The sub-authorities run on past the record's one-element array.
  const DWORD* rids = sid.SubAuthority;
  for (BYTE i = 0; i < sid.SubAuthorityCount; ++i) text += "-" + std::to_string(rids[i]);
  return text;
}

}  // namespace

extern "C" {

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  const SID* first = valid_sid(pSid1);
  const SID* second = valid_sid(pSid2);
  if (first == nullptr || second == nullptr) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // FALSE can mean different or invalid, so the last error is cleared to let callers tell the two
  // apart.
  SetLastError(ERROR_SUCCESS);
  const size_t size = offsetof(SID, SubAuthority) + first->SubAuthorityCount * sizeof(DWORD);
  // The counts are compared first; with equal counts, the size taken from the first SID also fits
  // the second.
  return first->SubAuthorityCount == second->SubAuthorityCount && std::memcmp(first, second, size) == 0;
}

BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
  const SID* sid = valid_sid(Sid);
  if (sid == nullptr) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  if (StringSid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string text = winsim::to_utf16(sid_text(*sid));
  // LPTR zeroes the memory, so the extra character is already the terminator. The caller releases
  // the text with LocalFree.
  auto* copy = static_cast<LPWSTR>(LocalAlloc(LPTR, (text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  *StringSid = copy;
  return TRUE;
}

}  // extern "C"
