#pragma once
// advapi32: the security of a named object (a file or folder): its owner and access-control list.
//
// The stand-in answers from the file's Linux owner, group and mode. The owner is root's LocalSystem
// (S-1-5-18) or the account S-1-5-21-0-0-0-<uid>; the group the administrators (S-1-5-32-544) for
// gid 0, else S-1-5-21-0-0-1-<gid>. The DACL allows everything to LocalSystem and the
// administrators (root may do anything), and then what the mode bits allow to the owner (with
// READ_CONTROL and WRITE_DAC, as an owner may change the mode), to the group (gid other than 0) and to
// everyone (S-1-1-0): read as FILE_GENERIC_READ, execute as FILE_GENERIC_EXECUTE, write as
// FILE_GENERIC_WRITE, and on a folder also FILE_DELETE_CHILD unless the sticky bit keeps others'
// entries. Entries with no rights are left out.

#include "accctrl.h"
#include "minwindef.h"
#include "winnt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The parts of the object's security that SecurityInfo asks for (owner, group, DACL), pointing into
// one security descriptor allocated with LocalAlloc (release it with LocalFree). Returns the error
// code: 0, 2 or 3 for a missing file or folder, 5 when the caller may not reach it, 87 for another
// object type or a NULL descriptor pointer, 1314 for the SACL (a privilege no caller holds here).
DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                                   PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                   PSECURITY_DESCRIPTOR* ppSecurityDescriptor);

#ifdef __cplusplus
}
#endif
