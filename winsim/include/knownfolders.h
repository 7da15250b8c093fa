#pragma once
// Known-folder identifiers.

#include "guiddef.h"

typedef GUID KNOWNFOLDERID;

#ifdef __cplusplus
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;
extern "C" {
#else
typedef const KNOWNFOLDERID* REFKNOWNFOLDERID;
#endif

// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}: the machine-wide application data folder.
extern const KNOWNFOLDERID FOLDERID_ProgramData;
// {F38BF404-1D43-42F2-9305-67DE0B28FC23}: the Windows folder (SYSTEMROOT).
extern const KNOWNFOLDERID FOLDERID_Windows;

#ifdef __cplusplus
}
#endif
