#pragma once
// kernel32: the calling thread's last error, the process's command line and
// local memory. These live in the shared library libwinsim_kernel32.so, so
// every module of a process sees one last-error value per thread.
// advapi32: the name of the user the process runs as.

#include "minwindef.h"

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#ifdef __cplusplus
extern "C" {
#endif

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// The command line the process was started with, rebuilt from its arguments
// so that CommandLineToArgvW gives them back. Valid for the process's life.
LPWSTR WINAPI GetCommandLineW(void);

// The user's name into `lpBuffer` (*pcbBuffer characters). On success *pcbBuffer counts the
// name and its terminating NUL; a buffer that is too small (or NULL) gives FALSE,
// ERROR_INSUFFICIENT_BUFFER and the size needed in *pcbBuffer.
BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Frees memory from LocalAlloc (and from CommandLineToArgvW); returns NULL.
HLOCAL WINAPI LocalFree(HLOCAL hMem);

// The full path of the process's executable, as the file system names it (dwFlags 0). *lpdwSize
// holds the buffer's size in characters and receives the length without the terminator;
// ERROR_INSUFFICIENT_BUFFER when it does not fit, ERROR_INVALID_HANDLE for a handle OpenProcess
// did not give, ERROR_ACCESS_DENIED when the process can no longer be asked.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize);

#ifdef __cplusplus
}
#endif
