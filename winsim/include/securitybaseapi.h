#pragma once
// Impersonation: the calling thread acts with another user's rights.
//
// The stand-in sets the calling thread's file-system user, group and
// supplementary groups to the token's (raw setfsuid/setfsgid/setgroups,
// which on Linux change the calling thread alone). Only file access follows
// the impersonated user, and unlike Windows a thread started meanwhile
// inherits it: impersonate on a thread that starts none. A process that may not take on the token's user
// (one without root's rights, for another user) is refused with 1314, and
// the thread keeps its own rights.

#include "minwindef.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes the calling thread act as the token's user; FALSE with 6 for a bad
// handle and 1314 when this process may not take on that user.
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken);

// Gives the calling thread its own rights back (TRUE also when it was not
// impersonating).
BOOL WINAPI RevertToSelf(void);

#ifdef __cplusplus
}
#endif
