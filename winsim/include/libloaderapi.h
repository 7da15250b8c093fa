#pragma once
// kernel32: loading a library at run time and finding its entry points.

#include "minwindef.h"

typedef INT_PTR(WINAPI* FARPROC)(void);

#ifdef __cplusplus
extern "C" {
#endif

// Loads the library at the full path `lpLibFileName`. hFile must be NULL.
// NULL on failure with 126 (not found), 193 (not a loadable library) as the last error.
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// The exported function `lpProcName`; NULL with 127 when the module has none.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// A system library by its file name ("user32.dll"), from the system folder (the folder of the
// stand-in's kernel32). GetModuleHandleW finds it only once it is loaded, LoadLibraryW loads it;
// both give NULL with 126 for a library the system does not have. A name with a path is refused
// with 87: product code loads its own libraries with LoadLibraryExW and a full path.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);

#ifdef __cplusplus
}
#endif
