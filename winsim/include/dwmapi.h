#pragma once
// The Desktop Window Manager's window attributes.

#include "combaseapi.h"
#include "minwindef.h"

#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#define DWMWA_WINDOW_CORNER_PREFERENCE 33
#define DWMWA_SYSTEMBACKDROP_TYPE 38

#define DWMWCP_ROUND 2
#define DWMSBT_MAINWINDOW 2

#ifdef __cplusplus
extern "C" {
#endif

// Sets one attribute of `hwnd` from the cbAttribute bytes at pvAttribute (a DWORD here).
// E_HANDLE for no window, E_INVALIDARG for a value of another size.
HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD dwAttribute, LPCVOID pvAttribute, DWORD cbAttribute);

#ifdef __cplusplus
}
#endif
