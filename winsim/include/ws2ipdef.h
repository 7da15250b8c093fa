#pragma once
// IPv6 socket addresses and SOCKADDR_INET as the Windows network API lays them out. As on
// Windows, winsock2.h comes first: these records are built from its types.

#define _WS2IPDEF_

typedef struct winsim_in6_addr {
  union {
    UCHAR Byte[16];
    USHORT Word[8];
  } u;
} IN6_ADDR;

typedef struct winsim_sockaddr_in6 {
  ADDRESS_FAMILY sin6_family;
  USHORT sin6_port;  // network byte order
  ULONG sin6_flowinfo;
  IN6_ADDR sin6_addr;
  ULONG sin6_scope_id;
} SOCKADDR_IN6;

typedef union _SOCKADDR_INET {
  SOCKADDR_IN Ipv4;
  SOCKADDR_IN6 Ipv6;
  ADDRESS_FAMILY si_family;
} SOCKADDR_INET;

typedef struct _IP_ADDRESS_PREFIX {
  SOCKADDR_INET Prefix;
  UINT8 PrefixLength;
} IP_ADDRESS_PREFIX;

#ifdef __cplusplus
static_assert(sizeof(IN6_ADDR) == 16, "IPv6 address layout");
static_assert(sizeof(SOCKADDR_IN6) == 28, "IPv6 socket address layout");
static_assert(sizeof(SOCKADDR_INET) == 28 && sizeof(IP_ADDRESS_PREFIX) == 32, "SOCKADDR_INET layout");
#endif
