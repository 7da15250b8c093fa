#pragma once
// Opening another process and its access token.
//
// The stand-in's process handle keeps the process itself (a pidfd), so a pid
// reused after the process ended is never mistaken for it. Its token is the
// process's effective user, group and supplementary groups, read from
// /proc/<pid>/status while the process still runs.

#include "minwindef.h"
#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

// A handle on process `dwProcessId`; NULL with 87 when no such process runs.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

// The process's access token; FALSE with 6 for a bad handle and 5 when the
// process has ended.
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);

#ifdef __cplusplus
}
#endif
