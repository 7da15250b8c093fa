#pragma once
// kernel32: closing the handles of process and token objects.

#include "minwindef.h"

#ifdef __cplusplus
extern "C" {
#endif

// Closes a handle from OpenProcess or OpenProcessToken; FALSE with 6 for any other value.
BOOL WINAPI CloseHandle(HANDLE hObject);

#ifdef __cplusplus
}
#endif
