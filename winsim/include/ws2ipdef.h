#pragma once
// Socket addresses as the Windows network API lays them out. AF_INET6 is 23
// here, as on Windows: a translation unit that uses these must not also use
// the host's socket headers.

#include "minwindef.h"

typedef USHORT ADDRESS_FAMILY;

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23

typedef struct winsim_in_addr {
  union {
    struct {
      UCHAR s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    ULONG S_addr;
  } S_un;
} IN_ADDR;

typedef struct winsim_in6_addr {
  union {
    UCHAR Byte[16];
    USHORT Word[8];
  } u;
} IN6_ADDR;

typedef struct winsim_sockaddr_in {
  ADDRESS_FAMILY sin_family;
  USHORT sin_port;  // network byte order
  IN_ADDR sin_addr;
  CHAR sin_zero[8];
} SOCKADDR_IN;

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
static_assert(sizeof(IN_ADDR) == 4 && sizeof(IN6_ADDR) == 16, "address layouts");
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28, "socket address layouts");
static_assert(sizeof(SOCKADDR_INET) == 28 && sizeof(IP_ADDRESS_PREFIX) == 32, "SOCKADDR_INET layout");
#endif
