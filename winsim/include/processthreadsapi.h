#pragma once
// Opening a process by its identifier (the stand-in serves the image-name query only).

#include "minwindef.h"

#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u

#ifdef __cplusplus
extern "C" {
#endif

// A handle for the query; NULL with ERROR_INVALID_PARAMETER when no such process runs.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

#ifdef __cplusplus
}
#endif
