// advapi32 of the stand-in: the name of the user the process runs as, from the state folder.

#include "windows.h"
#include "winsim/machine_names.hpp"

extern "C" BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  const auto answer = winsim::copy_name("GetUserNameW", winsim::NameKind::User, lpBuffer, pcbBuffer, true);
  if (!answer.ok) SetLastError(answer.error);
  return answer.ok ? TRUE : FALSE;
}
