#pragma once
// The Desktop Window Manager's window attributes. As in MinGW-w64's headers, the attributes of
// Windows 11 (dark mode, corners, backdrop) are not declared here: their users name them.

#include "combaseapi.h"
#include "minwindef.h"


#ifdef __cplusplus
extern "C" {
#endif

// Sets one attribute of `hwnd` from the cbAttribute bytes at pvAttribute (a DWORD here).
// E_HANDLE for no window, E_INVALIDARG for a value of another size.
HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD dwAttribute, LPCVOID pvAttribute, DWORD cbAttribute);

#ifdef __cplusplus
}
#endif
