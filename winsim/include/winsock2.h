#pragma once
// Windows Sockets 2: address families, IPv4 socket addresses and SOCKET_ADDRESS. As on Windows,
// ws2ipdef.h, netioapi.h and the socket records of iptypes.h and iphlpapi.h (GetAdaptersAddresses
// among them) need this header first. AF_INET6 is 23 here, as on Windows: a translation unit that
// uses these must not also use the host's socket headers.

#define _WINSOCK2API_

#include "windows.h"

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

typedef struct winsim_sockaddr_in {
  ADDRESS_FAMILY sin_family;
  USHORT sin_port;  // network byte order
  IN_ADDR sin_addr;
  CHAR sin_zero[8];
} SOCKADDR_IN;

typedef struct _SOCKET_ADDRESS {
  void* lpSockaddr;
  INT iSockaddrLength;
} SOCKET_ADDRESS;

#ifdef __cplusplus
static_assert(sizeof(IN_ADDR) == 4 && sizeof(SOCKADDR_IN) == 16, "IPv4 address layouts");
static_assert(sizeof(SOCKET_ADDRESS) == 16, "SOCKET_ADDRESS layout");
#endif
