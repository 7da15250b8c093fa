/*
 * Defines the 16-byte GUID record and its pointer aliases, with a C++ compile-time size check.
 */
#pragma once
// GUIDs.

#include "minwindef.h"

typedef struct _GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
} GUID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef GUID* LPCLSID;
typedef const GUID* LPCGUID;

#ifdef __cplusplus
static_assert(sizeof(GUID) == 16, "GUID layout");
#endif
