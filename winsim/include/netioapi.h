#pragma once
// IP Helper: interface rows, unicast addresses and routes. As on Windows, they are declared only
// after winsock2.h and ws2ipdef.h: iphlpapi.h alone leaves them out.

#include <stddef.h>

#include "minwindef.h"

#include "guiddef.h"
#include "ifdef.h"

#ifdef _WS2IPDEF_

typedef ULONG NETIO_STATUS;
typedef ULONG SCOPE_ID;

// The explicit 16 keeps the "unchanged" marker clear of the counted values, which end at 4.
typedef enum {
  IpPrefixOriginOther = 0,
  IpPrefixOriginManual,
  IpPrefixOriginWellKnown,
  IpPrefixOriginDhcp,
  IpPrefixOriginRouterAdvertisement,
  IpPrefixOriginUnchanged = 16
} NL_PREFIX_ORIGIN;
typedef enum {
  IpSuffixOriginOther = 0,
  IpSuffixOriginManual,
  IpSuffixOriginWellKnown,
  IpSuffixOriginDhcp,
  IpSuffixOriginLinkLayerAddress,
  IpSuffixOriginRandom,
  IpSuffixOriginUnchanged = 16
} NL_SUFFIX_ORIGIN;
// Values follow position, so Preferred is 4, and a state inserted in the middle would renumber
// those after it. An address under duplicate detection is Tentative and becomes Preferred once no
// other host claims it.
typedef enum {
  IpDadStateInvalid = 0,
  IpDadStateTentative,
  IpDadStateDuplicate,
  IpDadStateDeprecated,
  IpDadStatePreferred
} NL_DAD_STATE;
// Zero means disabled here, so "leave as it is" needs a value of its own, -1; a zeroed row would
// ask for disabling.
typedef enum {
  RouterDiscoveryDisabled = 0,
  RouterDiscoveryEnabled,
  RouterDiscoveryDhcp,
  RouterDiscoveryUnchanged = -1
} NL_ROUTER_DISCOVERY_BEHAVIOR;
typedef enum {
  LinkLocalAlwaysOff = 0,
  LinkLocalDelayed,
  LinkLocalAlwaysOn,
  LinkLocalUnchanged = -1
} NL_LINK_LOCAL_ADDRESS_BEHAVIOR;
typedef enum { RouteProtocolOther = 1, RouteProtocolLocal = 2, RouteProtocolNetMgmt = 3 } NL_ROUTE_PROTOCOL;
typedef enum { NlroManual = 0, NlroWellKnown, NlroDHCP, NlroRouterAdvertisement, Nlro6to4 } NL_ROUTE_ORIGIN;

// Eight one-bit flags of a one-byte type share a single byte, which puts the two offload fields of
// the interface row at offsets 164 and 165.
typedef struct _NL_INTERFACE_OFFLOAD_ROD {
  BOOLEAN NlChecksumSupported : 1;
  BOOLEAN NlOptionsSupported : 1;
  BOOLEAN TlDatagramChecksumSupported : 1;
  BOOLEAN TlStreamChecksumSupported : 1;
  BOOLEAN TlStreamOptionsSupported : 1;
  BOOLEAN FastPathCompatible : 1;
  BOOLEAN TlLargeSendOffloadSupported : 1;
  BOOLEAN TlGiantSendOffloadSupported : 1;
} NL_INTERFACE_OFFLOAD_ROD;

// To change settings, read the row with GetIpInterfaceEntry, alter the fields and pass it to
// SetIpInterfaceEntry, so that the other fields keep their current values.
typedef struct _MIB_IPINTERFACE_ROW {
  ADDRESS_FAMILY Family;
  NET_LUID InterfaceLuid;
  NET_IFINDEX InterfaceIndex;
  ULONG MaxReassemblySize;
  ULONG64 InterfaceIdentifier;
  ULONG MinRouterAdvertisementInterval;
  ULONG MaxRouterAdvertisementInterval;
  BOOLEAN AdvertisingEnabled;
  BOOLEAN ForwardingEnabled;
  BOOLEAN WeakHostSend;
  BOOLEAN WeakHostReceive;
  // Must be FALSE for a Metric chosen by the caller to take effect; otherwise the system works out
  // the metric itself.
  BOOLEAN UseAutomaticMetric;
  BOOLEAN UseNeighborUnreachabilityDetection;
  BOOLEAN ManagedAddressConfigurationSupported;
  BOOLEAN OtherStatefulConfigurationSupported;
  BOOLEAN AdvertiseDefaultRoute;
  NL_ROUTER_DISCOVERY_BEHAVIOR RouterDiscoveryBehavior;
  ULONG DadTransmits;
  ULONG BaseReachableTime;
  ULONG RetransmitTime;
  ULONG PathMtuDiscoveryTimeout;
  NL_LINK_LOCAL_ADDRESS_BEHAVIOR LinkLocalAddressBehavior;
  ULONG LinkLocalAddressTimeout;
  ULONG ZoneIndices[16];
  // Clear this before passing an IPv4 row to SetIpInterfaceEntry, even when the row came from
  // GetIpInterfaceEntry, as any other value is refused with 87.
  ULONG SitePrefixLength;
  ULONG Metric;
  ULONG NlMtu;
  BOOLEAN Connected;
  BOOLEAN SupportsWakeUpPatterns;
  BOOLEAN SupportsNeighborDiscovery;
  BOOLEAN SupportsRouterDiscovery;
  ULONG ReachableTime;
  NL_INTERFACE_OFFLOAD_ROD TransmitOffload;
  NL_INTERFACE_OFFLOAD_ROD ReceiveOffload;
  BOOLEAN DisableDefaultRoutes;
} MIB_IPINTERFACE_ROW, *PMIB_IPINTERFACE_ROW;

// The 28-byte address is followed by four padding bytes, because the LUID holds a 64-bit value and
// must start at offset 32.
typedef struct _MIB_UNICASTIPADDRESS_ROW {
  SOCKADDR_INET Address;
  NET_LUID InterfaceLuid;
  NET_IFINDEX InterfaceIndex;
  NL_PREFIX_ORIGIN PrefixOrigin;
  NL_SUFFIX_ORIGIN SuffixOrigin;
  // Both lifetimes are in seconds, and 0xFFFFFFFF means without end.
  ULONG ValidLifetime;
  ULONG PreferredLifetime;
  UINT8 OnLinkPrefixLength;
  BOOLEAN SkipAsSource;
  NL_DAD_STATE DadState;
  SCOPE_ID ScopeId;
  LARGE_INTEGER CreationTimeStamp;
} MIB_UNICASTIPADDRESS_ROW, *PMIB_UNICASTIPADDRESS_ROW;

typedef struct _MIB_IPFORWARD_ROW2 {
  NET_LUID InterfaceLuid;
  NET_IFINDEX InterfaceIndex;
  // The prefix takes 32 bytes, a 28-byte address and a one-byte length rounded up to four, so it
  // runs from offset 12 to NextHop at 44. A length of 0 with an all-zero address is the default
  // route.
  IP_ADDRESS_PREFIX DestinationPrefix;
  SOCKADDR_INET NextHop;
  UCHAR SitePrefixLength;
  ULONG ValidLifetime;
  ULONG PreferredLifetime;
  // This is an offset added to the interface's own metric, so the sum decides between routes to
  // the same prefix; the lower sum wins.
  ULONG Metric;
  NL_ROUTE_PROTOCOL Protocol;
  BOOLEAN Loopback;
  BOOLEAN AutoconfigureAddress;
  BOOLEAN Publish;
  BOOLEAN Immortal;
  ULONG Age;
  NL_ROUTE_ORIGIN Origin;
} MIB_IPFORWARD_ROW2, *PMIB_IPFORWARD_ROW2;

#ifdef __cplusplus
// The offsets checked lie behind mixed one-byte, four-byte and eight-byte fields, where a wrong
// type would shift what follows. UseAutomaticMetric, for example, is at 44 because four BOOLEANs
// fill 40 to 43.
static_assert(sizeof(MIB_IPINTERFACE_ROW) == 168, "MIB_IPINTERFACE_ROW layout");
static_assert(offsetof(MIB_IPINTERFACE_ROW, UseAutomaticMetric) == 44, "MIB_IPINTERFACE_ROW layout");
static_assert(offsetof(MIB_IPINTERFACE_ROW, SitePrefixLength) == 144, "MIB_IPINTERFACE_ROW layout");
static_assert(offsetof(MIB_IPINTERFACE_ROW, NlMtu) == 152, "MIB_IPINTERFACE_ROW layout");
static_assert(sizeof(MIB_UNICASTIPADDRESS_ROW) == 80, "MIB_UNICASTIPADDRESS_ROW layout");
static_assert(offsetof(MIB_UNICASTIPADDRESS_ROW, InterfaceLuid) == 32, "MIB_UNICASTIPADDRESS_ROW layout");
static_assert(offsetof(MIB_UNICASTIPADDRESS_ROW, DadState) == 64, "MIB_UNICASTIPADDRESS_ROW layout");
static_assert(sizeof(MIB_IPFORWARD_ROW2) == 104, "MIB_IPFORWARD_ROW2 layout");
static_assert(offsetof(MIB_IPFORWARD_ROW2, NextHop) == 44, "MIB_IPFORWARD_ROW2 layout");
static_assert(offsetof(MIB_IPFORWARD_ROW2, Metric) == 84, "MIB_IPFORWARD_ROW2 layout");

extern "C" {
#endif

// Fills the row with the "not set" values that Get/Set expect; the caller then
// sets Family and InterfaceLuid.
VOID WINAPI InitializeIpInterfaceEntry(PMIB_IPINTERFACE_ROW Row);
// 1168 when the interface has no row for the family.
NETIO_STATUS WINAPI GetIpInterfaceEntry(PMIB_IPINTERFACE_ROW Row);
// Stores UseAutomaticMetric, Metric and NlMtu; 1168 for a missing row, 87 for
// a site prefix length other than 0 on IPv4 or an MTU below 576 (IPv4) / 1280 (IPv6).
NETIO_STATUS WINAPI SetIpInterfaceEntry(PMIB_IPINTERFACE_ROW Row);

// Call this before assigning any field, since it writes defaults into the row and would overwrite
// values set earlier.
VOID WINAPI InitializeUnicastIpAddressEntry(PMIB_UNICASTIPADDRESS_ROW Row);
// 5010 when the interface already has the address, 1168 for a missing interface.
NETIO_STATUS WINAPI CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* Row);

// The same order holds for routes: initialize first, then set the interface, prefix, next hop and
// metric.
VOID WINAPI InitializeIpForwardEntry(PMIB_IPFORWARD_ROW2 Row);
// 5010 when the route already exists, 1168 for a missing interface.
NETIO_STATUS WINAPI CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* Row);

// 1168 when no interface has the GUID.
NETIO_STATUS WINAPI ConvertInterfaceGuidToLuid(const GUID* InterfaceGuid, PNET_LUID InterfaceLuid);

#ifdef __cplusplus
}
#endif

#endif  // _WS2IPDEF_
