#pragma once
// shell32: the known folders of the machine.

#include "combaseapi.h"
#include "knownfolders.h"
#include "minwindef.h"

#ifdef __cplusplus
extern "C" {
#endif

// The path of a known folder in *ppszPath, allocated to be released with
// CoTaskMemFree (also on failure, when it is NULL). Only FOLDERID_ProgramData
// is known, as "<state>/drive_c/ProgramData", which exists on the simulated
// machine as on every Windows machine (the stand-in creates it); any other
// folder gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). dwFlags and hToken
// are not looked at.
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath);

#ifdef __cplusplus
}
#endif
