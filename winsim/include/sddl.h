#pragma once
// advapi32: security identifiers as text.

#include "minwindef.h"
#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The SID as text, "S-1-<authority>-<sub-authority>..." (the authority in decimal, or as 0x and
// twelve hex digits when it does not fit 32 bits), into a string allocated with LocalAlloc, to be
// released with LocalFree. FALSE with 1337 for a SID that is not valid, 87 for a NULL StringSid.
BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);

#ifdef __cplusplus
}
#endif
