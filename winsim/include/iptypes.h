#pragma once
// IP Helper: the adapter list of GetAdaptersAddresses.

#include <stddef.h>

#include "minwindef.h"

#include "guiddef.h"
#include "ifdef.h"

#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAX_DHCPV6_DUID_LENGTH 130
#define GAA_FLAG_INCLUDE_PREFIX 0x0010u

// Numbering starts at 1, so a zeroed record holds none of these states.
typedef enum {
  IfOperStatusUp = 1,
  IfOperStatusDown,
  IfOperStatusTesting,
  IfOperStatusUnknown,
  IfOperStatusDormant,
  IfOperStatusNotPresent,
  IfOperStatusLowerLayerDown
} IF_OPER_STATUS;

// The address lists are not filled by the stand-in; their records stay opaque.
typedef struct _IP_ADAPTER_UNICAST_ADDRESS_LH IP_ADAPTER_UNICAST_ADDRESS;
typedef struct _IP_ADAPTER_ANYCAST_ADDRESS_XP IP_ADAPTER_ANYCAST_ADDRESS;
typedef struct _IP_ADAPTER_MULTICAST_ADDRESS_XP IP_ADAPTER_MULTICAST_ADDRESS;
typedef struct _IP_ADAPTER_DNS_SERVER_ADDRESS_XP IP_ADAPTER_DNS_SERVER_ADDRESS;
typedef struct _IP_ADAPTER_PREFIX_XP IP_ADAPTER_PREFIX;
typedef struct _IP_ADAPTER_WINS_SERVER_ADDRESS_LH IP_ADAPTER_WINS_SERVER_ADDRESS;
typedef struct _IP_ADAPTER_GATEWAY_ADDRESS_LH IP_ADAPTER_GATEWAY_ADDRESS;
typedef struct _IP_ADAPTER_DNS_SUFFIX IP_ADAPTER_DNS_SUFFIX;

// As on Windows, the adapter record (built from SOCKET_ADDRESS) needs winsock2.h first.
#ifdef _WINSOCK2API_

// IP_ADAPTER_ADDRESSES_LH with every member at its Windows offset.
typedef struct _IP_ADAPTER_ADDRESSES_LH {
  // The 64-bit member forces eight-byte alignment and keeps Next at offset 8. The two halves are
  // reached as u.s.Length and u.s.IfIndex.
  union {
    ULONGLONG Alignment;
    struct {
      ULONG Length;
      DWORD IfIndex;
    } s;
  } u;
  // NULL ends the list. Records and the strings they point to lie in the caller's one buffer, so
  // they are released with it, not singly.
  struct _IP_ADAPTER_ADDRESSES_LH* Next;
  PCHAR AdapterName;  // the interface GUID as text, "{...}"
  IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
  IP_ADAPTER_ANYCAST_ADDRESS* FirstAnycastAddress;
  IP_ADAPTER_MULTICAST_ADDRESS* FirstMulticastAddress;
  IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress;
  PWCHAR DnsSuffix;
  PWCHAR Description;
  PWCHAR FriendlyName;
  // Only the first PhysicalAddressLength bytes count; an Ethernet address uses 6 of the 8.
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  ULONG PhysicalAddressLength;
  ULONG Flags;
  ULONG Mtu;
  ULONG IfType;
  IF_OPER_STATUS OperStatus;
  ULONG Ipv6IfIndex;
  ULONG ZoneIndices[16];
  IP_ADAPTER_PREFIX* FirstPrefix;
  ULONG64 TransmitLinkSpeed;
  ULONG64 ReceiveLinkSpeed;
  IP_ADAPTER_WINS_SERVER_ADDRESS* FirstWinsServerAddress;
  IP_ADAPTER_GATEWAY_ADDRESS* FirstGatewayAddress;
  ULONG Ipv4Metric;
  ULONG Ipv6Metric;
  NET_LUID Luid;
  SOCKET_ADDRESS Dhcpv4Server;
  ULONG CompartmentId;
  GUID NetworkGuid;
  ULONG ConnectionType;
  ULONG TunnelType;
  SOCKET_ADDRESS Dhcpv6Server;
  // The 130 bytes run from offset 296 to 426, so two padding bytes precede the length at 428.
  BYTE Dhcpv6ClientDuid[MAX_DHCPV6_DUID_LENGTH];
  ULONG Dhcpv6ClientDuidLength;
  ULONG Dhcpv6Iaid;
  IP_ADAPTER_DNS_SUFFIX* FirstDnsSuffix;
} IP_ADAPTER_ADDRESSES_LH, IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;

#ifdef __cplusplus
// A failure here means a field before the named one changed size, order or alignment.
static_assert(offsetof(IP_ADAPTER_ADDRESSES, AdapterName) == 16, "IP_ADAPTER_ADDRESSES layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, FriendlyName) == 72, "IP_ADAPTER_ADDRESSES layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, Mtu) == 96, "IP_ADAPTER_ADDRESSES layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, Luid) == 224, "IP_ADAPTER_ADDRESSES layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, Dhcpv6Server) == 280, "IP_ADAPTER_ADDRESSES layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, FirstDnsSuffix) == 440, "IP_ADAPTER_ADDRESSES layout");
static_assert(sizeof(IP_ADAPTER_ADDRESSES) == 448, "IP_ADAPTER_ADDRESSES layout");
#endif

#endif  // _WINSOCK2API_
