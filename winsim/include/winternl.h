#pragma once
// ntdll: the system information query, as Halvane uses it to read the process
// table (only the SystemProcessInformation class is served). Its status codes are
// in ntstatus.h. RtlGetVersion, as on Windows, is in no user-mode header: it is
// found in "ntdll.dll" with GetProcAddress.

#include "minwindef.h"

typedef LONG NTSTATUS;
typedef LONG KPRIORITY;

#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)

// A counted UTF-16 string; Length and MaximumLength are in bytes, without and
// with the terminating NUL.
typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING;

typedef enum _SYSTEM_INFORMATION_CLASS {
  SystemBasicInformation = 0,
  SystemProcessInformation = 5,
} SYSTEM_INFORMATION_CLASS;

// One process of the table. Records follow each other in the caller's buffer;
// NextEntryOffset is the distance in bytes to the next one, 0 on the last.
// The image name's text lies in the same buffer. CreateTime counts 100-ns
// intervals since 1601-01-01 UTC.
typedef struct _SYSTEM_PROCESS_INFORMATION {
  ULONG NextEntryOffset;
  ULONG NumberOfThreads;
  LARGE_INTEGER WorkingSetPrivateSize;
  ULONG HardFaultCount;
  ULONG NumberOfThreadsHighWatermark;
  ULONGLONG CycleTime;
  LARGE_INTEGER CreateTime;
  LARGE_INTEGER UserTime;
  LARGE_INTEGER KernelTime;
  UNICODE_STRING ImageName;
  KPRIORITY BasePriority;
  HANDLE UniqueProcessId;
  HANDLE InheritedFromUniqueProcessId;
  ULONG HandleCount;
  ULONG SessionId;
  ULONG_PTR UniqueProcessKey;
  SIZE_T PeakVirtualSize;
  SIZE_T VirtualSize;
  ULONG PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
  SIZE_T PrivatePageCount;
  LARGE_INTEGER ReadOperationCount;
  LARGE_INTEGER WriteOperationCount;
  LARGE_INTEGER OtherOperationCount;
  LARGE_INTEGER ReadTransferCount;
  LARGE_INTEGER WriteTransferCount;
  LARGE_INTEGER OtherTransferCount;
} SYSTEM_PROCESS_INFORMATION, *PSYSTEM_PROCESS_INFORMATION;

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(UNICODE_STRING) == 16, "UNICODE_STRING layout");
static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 256, "SYSTEM_PROCESS_INFORMATION layout");
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, CreateTime) == 32, "CreateTime offset");
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, ImageName) == 56, "ImageName offset");
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId) == 80, "UniqueProcessId offset");
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, InheritedFromUniqueProcessId) == 88, "parent offset");
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Fills `SystemInformation` with the records of `SystemInformationClass`.
// A buffer that is too small gives STATUS_INFO_LENGTH_MISMATCH with the size
// needed in *ReturnLength (when given); the table may grow before the next call.
NTSTATUS WINAPI NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS SystemInformationClass,
                                         PVOID SystemInformation, ULONG SystemInformationLength,
                                         PULONG ReturnLength);

#ifdef __cplusplus
}
#endif
