#pragma once
// crypt32's data protection: bytes sealed for the current user account, which only that account
// can open again. The stand-in seals with AES-256-GCM under a per-user key file of the simulated
// machine (<state>/crypt32/, owner-only), so another user name of system.json cannot open them.

#include "minwindef.h"

#define CRYPTPROTECT_UI_FORBIDDEN 0x1u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB;

// The prompt that CRYPTPROTECT_PROMPT_ON_* would show; the stand-in shows none.
typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

// Seals pDataIn (with the optional entropy, which opening must repeat) into pDataOut, whose
// pbData is released with LocalFree. The description, reserved and prompt arguments are unused.
BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                             CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
// Opens what CryptProtectData sealed for this user; ERROR_INVALID_DATA when the blob is damaged,
// was sealed for another user or with other entropy. ppszDataDescr receives NULL when given.
BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                               PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);

#ifdef __cplusplus
}
#endif
