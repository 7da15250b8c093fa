#pragma once
// Network interface identifiers. As on Windows, windows.h (or winsock2.h) comes first.

typedef union _NET_LUID_LH {
  ULONG64 Value;
  struct {
    ULONG64 Reserved : 24;
    ULONG64 NetLuidIndex : 24;
    ULONG64 IfType : 16;
  } Info;
} NET_LUID_LH, NET_LUID, *PNET_LUID;

typedef ULONG NET_IFINDEX;

#define IF_TYPE_PROP_VIRTUAL 53

#ifdef __cplusplus
static_assert(sizeof(NET_LUID) == 8, "NET_LUID layout");
#endif
