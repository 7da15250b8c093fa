#pragma once
// COM base: GUIDs from their text form, and the task allocator's release.

#include "guiddef.h"
#include "minwindef.h"

typedef LONG HRESULT;

#define S_OK ((HRESULT)0)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000))

#ifdef __cplusplus
extern "C" {
#endif

// Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits in either case).
// CO_E_CLASSSTRING for any other text.
HRESULT WINAPI CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid);

// Releases memory that an API call allocated for its caller; NULL is ignored.
void WINAPI CoTaskMemFree(LPVOID pv);

#ifdef __cplusplus
}
#endif
