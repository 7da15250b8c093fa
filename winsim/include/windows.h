#pragma once
// The Windows API as Halvane uses it, implemented on Linux by the winsim
// stand-in. On Windows the system's own headers take the place of these.

#include "errhandlingapi.h"
#include "guiddef.h"
#include "handleapi.h"
#include "libloaderapi.h"
#include "minwindef.h"
#include "processthreadsapi.h"
#include "shellapi.h"
#include "winbase.h"
#include "winerror.h"
#include "winsvc.h"
