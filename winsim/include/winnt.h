#pragma once
// Access rights of process and token objects, security identifiers (SIDs) and the records that
// GetTokenInformation fills.

#include "minwindef.h"

#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u

#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u

// A SID: revision 1, an identifier authority (six bytes, most significant first) and
// SubAuthorityCount sub-authorities; the record is followed by the sub-authorities beyond the first.
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
} SID, *PISID;

typedef PVOID PSID;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
// The NT authority, 5, and under it the LocalSystem account: S-1-5-18.
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_LOCAL_SYSTEM_RID 18
// The first sub-authority of local and domain accounts: S-1-5-21-...
#define SECURITY_NT_NON_UNIQUE 21

typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

// What GetTokenInformation is asked for (only the classes the stand-in answers).
typedef enum _TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenElevation = 20,
} TOKEN_INFORMATION_CLASS;

// TokenUser: the account the token acts for; its SID lies in the same buffer, after the record.
typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

// TokenElevation: non-zero when the token holds an administrator's full rights.
typedef struct _TOKEN_ELEVATION {
  DWORD TokenIsElevated;
} TOKEN_ELEVATION, *PTOKEN_ELEVATION;

#ifdef __cplusplus
static_assert(sizeof(SID) == 12 && sizeof(SID_AND_ATTRIBUTES) == 16 && sizeof(TOKEN_USER) == 16,
              "SID records as on Windows x64");
static_assert(sizeof(TOKEN_ELEVATION) == 4, "TOKEN_ELEVATION as on Windows");
#endif

// The system's version. The caller sets dwOSVersionInfoSize to the record's size.
typedef struct _OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

#define VER_PLATFORM_WIN32_NT 2

#ifdef __cplusplus
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "RTL_OSVERSIONINFOW layout");
#endif
