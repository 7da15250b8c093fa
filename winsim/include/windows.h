#pragma once
// The Windows API as Halvane uses it, implemented on Linux by the winsim
// stand-in. On Windows the system's own headers take the place of these.

#include "errhandlingapi.h"
#include "guiddef.h"
#include "handleapi.h"
#include "libloaderapi.h"
#include "minwindef.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "sysinfoapi.h"
#include "winbase.h"
#include "winerror.h"
#include "winnt.h"
#include "winsvc.h"

// As on Windows: shellapi.h only without WIN32_LEAN_AND_MEAN (which Asio defines there), so a
// file that uses it includes it itself.
#ifndef WIN32_LEAN_AND_MEAN
#include "shellapi.h"
#endif

// The COM headers' keyword: on Windows a field or variable named `interface` does not compile.
#define interface struct
