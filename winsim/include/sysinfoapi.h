#pragma once
// kernel32: the computer's names.

#include "minwindef.h"

typedef enum _COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS,
  ComputerNameDnsHostname,
  ComputerNameDnsDomain,
  ComputerNameDnsFullyQualified,
  ComputerNamePhysicalNetBIOS,
  ComputerNamePhysicalDnsHostname,
  ComputerNamePhysicalDnsDomain,
  ComputerNamePhysicalDnsFullyQualified,
  ComputerNameMax
} COMPUTER_NAME_FORMAT;

#ifdef __cplusplus
extern "C" {
#endif

// Copies the name of kind `NameType` into `lpBuffer` (*nSize characters). On success *nSize is
// the name's length without the terminating NUL; a buffer that is too small (or NULL) gives
// FALSE, ERROR_MORE_DATA and the size needed, NUL included, in *nSize. The stand-in serves the
// DNS host-name kinds (ComputerNameDnsHostname, ComputerNamePhysicalDnsHostname) and
// ComputerNameNetBIOS; others give ERROR_INVALID_PARAMETER.
BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize);

#ifdef __cplusplus
}
#endif
