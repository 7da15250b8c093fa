#pragma once
// Opening another process and its access token; a process's times.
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
// process has ended. The token of another account's process is refused (5) to
// a caller without the debug privilege, which root alone holds here: it is
// LocalSystem and the administrators, every other uid a standard user.
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);

// The pseudo-handle that stands for the calling process; it needs no closing.
HANDLE WINAPI GetCurrentProcess(void);
DWORD WINAPI GetCurrentProcessId(void);

// When the process was created, ended, and how long it ran in kernel and user
// mode (100-ns intervals; the creation time since 1601-01-01 UTC, as the process
// table's CreateTime gives it). The stand-in gives the creation time and zeros
// for the rest. FALSE with 6 for a bad handle, 5 when the process has ended.
BOOL WINAPI GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                            LPFILETIME lpKernelTime, LPFILETIME lpUserTime);

#ifdef __cplusplus
}
#endif
