#pragma once
// kernel32: the thread's error mode and the system's message texts.

#include <stdarg.h>

#include "minwindef.h"

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOOPENFILEERRORBOX 0x8000u

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#ifdef __cplusplus
extern "C" {
#endif

// Sets the calling thread's error mode; the previous mode goes to *lpOldMode.
BOOL WINAPI SetThreadErrorMode(DWORD dwNewMode, LPDWORD lpOldMode);
DWORD WINAPI GetThreadErrorMode(void);

// With FORMAT_MESSAGE_FROM_SYSTEM: writes the system message of dwMessageId
// (ending in "\r\n") into lpBuffer and returns its length in characters, or 0
// with 317 when there is no message and 122 when nSize is too small.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

#ifdef __cplusplus
}
#endif
