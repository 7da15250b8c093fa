#pragma once
// Impersonation: the calling thread acts with another user's rights; what a
// token says of its user; comparing SIDs; the entries of an access-control list.
//
// The stand-in sets the calling thread's file-system user, group and
// supplementary groups to the token's (raw setfsuid/setfsgid/setgroups,
// which on Linux change the calling thread alone). Only file access follows
// the impersonated user, and unlike Windows a thread started meanwhile
// inherits it: impersonate on a thread that starts none. A process that may not take on the token's user
// (one without root's rights, for another user) is refused with 1314, and
// the thread keeps its own rights.

#include "minwindef.h"
#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes the calling thread act as the token's user; FALSE with 6 for a bad
// handle and 1314 when this process may not take on that user.
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken);

// Gives the calling thread its own rights back (TRUE also when it was not
// impersonating).
BOOL WINAPI RevertToSelf(void);

// Fills `TokenInformation` with the record of `TokenInformationClass` and puts its size in
// *ReturnLength. The stand-in's token is the process's effective Linux user: root acts as
// LocalSystem (S-1-5-18) and is elevated; any other uid is the account S-1-5-21-0-0-0-<uid>, not
// elevated. TokenUser needs a buffer for the record and the SID behind it: a shorter one gives
// 122 with the size needed; TokenElevation needs exactly its record's size, else 24. 6 for a bad
// handle, 5 for a token opened without TOKEN_QUERY, 87 for another class, 998 for a NULL
// ReturnLength.
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength);

// TRUE when both SIDs are valid and equal; FALSE otherwise (the last error is 0 for two valid SIDs
// that differ, 1337 when either is not a valid SID).
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2);

// The entry dwAceIndex of the list, pointing into it; FALSE with 87 for an index past its end or a
// list that is not valid.
BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce);

#ifdef __cplusplus
}
#endif
