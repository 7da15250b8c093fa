#pragma once
// IP Helper, as the product uses it.

#include "minwindef.h"

#include "iprtrmib.h"
#include "iptypes.h"
#include "netioapi.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WINSOCK2API_
// Fills `AdapterAddresses` with a linked list of every adapter. When the
// buffer is NULL or *SizePointer too small: 111 with the size needed in *SizePointer.
// Declared only after winsock2.h, as on Windows.
ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                  PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer);
#endif

// Fills `pTcpTable` with the machine's TCP connections of family `ulAf`
// (AF_INET: MIB_TCPTABLE_OWNER_PID, AF_INET6: MIB_TCP6TABLE_OWNER_PID), each
// with the id of the process that owns it; `bOrder` sorts by local address and
// port, then remote address and port. When the buffer is NULL or *pdwSize too
// small: 122 with the size needed in *pdwSize. Only the TCP_TABLE_OWNER_PID_*
// classes are served (others: 50); a bad family or Reserved: 87.
DWORD WINAPI GetExtendedTcpTable(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf,
                                 TCP_TABLE_CLASS TableClass, ULONG Reserved);

#ifdef __cplusplus
}
#endif
