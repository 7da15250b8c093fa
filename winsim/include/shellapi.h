#pragma once
// shell32: splitting a command line into arguments.

#include "minwindef.h"

#ifdef __cplusplus
extern "C" {
#endif

// Splits `lpCmdLine` by the Windows rules into a NULL-terminated array of
// *pNumArgs strings, allocated as one block to be released with LocalFree.
// An empty line gives the path of the running program as the only argument.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

#ifdef __cplusplus
}
#endif
