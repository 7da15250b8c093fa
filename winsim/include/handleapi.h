#pragma once
// Closing the handles that the stand-in hands out.

#include "minwindef.h"

#ifdef __cplusplus
extern "C" {
#endif

BOOL WINAPI CloseHandle(HANDLE hObject);

#ifdef __cplusplus
}
#endif
