#pragma once
// IP Helper, as the product uses it.

#include "iptypes.h"
#include "minwindef.h"
#include "netioapi.h"
#include "winerror.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills `AdapterAddresses` with a linked list of every adapter. When the
// buffer is NULL or *SizePointer too small: 111 with the size needed in *SizePointer.
ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                  PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer);

#ifdef __cplusplus
}
#endif
