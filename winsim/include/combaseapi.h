#pragma once
// COM base: GUIDs from their text form.

#include "guiddef.h"
#include "minwindef.h"

typedef LONG HRESULT;

#define S_OK ((HRESULT)0)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define E_INVALIDARG ((HRESULT)0x80070057L)

#ifdef __cplusplus
extern "C" {
#endif

// Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits in either case).
// CO_E_CLASSSTRING for any other text.
HRESULT WINAPI CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid);

#ifdef __cplusplus
}
#endif
