#pragma once
// ntdll: the system information query, as Halvane uses it to read the process
// table (only the SystemProcessInformation class is served), and the version
// of the running system.

#include "minwindef.h"

typedef LONG NTSTATUS;
typedef LONG KPRIORITY;

#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)
#define STATUS_ACCESS_VIOLATION ((NTSTATUS)0xC0000005L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)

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

// The system's version. The caller sets dwOSVersionInfoSize to the record's size.
typedef struct _OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

#define VER_PLATFORM_WIN32_NT 2

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "RTL_OSVERSIONINFOW layout");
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

// Fills the version record: major, minor and build number of the running system, platform
// VER_PLATFORM_WIN32_NT and an empty service-pack text. STATUS_INVALID_PARAMETER when
// dwOSVersionInfoSize is not the record's size.
NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);

#ifdef __cplusplus
}
#endif
