/*
 * Fixes the binary layout and function signatures through which configurations pass to and from
 * the driver library. A configuration is one buffer: an interface record, then each peer record
 * directly followed by its allowed-IP records, with the counts telling a reader how far to step.
 * Flags say which fields carry a value, and the static_asserts stop the build when a size or
 * checked offset shifts.
 */
#pragma once
// WireGuard-NT's published records and entry points, as "wireguard.dll"
// exports them. Include only next to the Windows network headers (AF_INET6 is
// Windows' 23 there), never together with the host's socket headers.

#include <stddef.h>

// The Windows network headers in the order they need: winsock2.h first.
#include "winsock2.h"
#include "ws2ipdef.h"

#include "ifdef.h"
#include "windows.h"

// Left incomplete and outside the namespace: callers only hold and pass pointers to it, so its
// size is never needed.
struct WIREGUARD_ADAPTER;

namespace halvane::wireguard_api::nt {

inline constexpr std::size_t kKeyLength = 32;

// Bits combine: a private key, a listen port and replaced peers give 2 + 4 + 8 = 14. The last bit
// marks no field; it asks for the existing peers to be replaced by those in the buffer.
enum InterfaceFlags : DWORD {
  kInterfaceHasPublicKey = 1u << 0,
  kInterfaceHasPrivateKey = 1u << 1,
  kInterfaceHasListenPort = 1u << 2,
  kInterfaceReplacePeers = 1u << 3,
};

enum PeerFlags : DWORD {
  kPeerHasPublicKey = 1u << 0,
  kPeerHasPresharedKey = 1u << 1,
  kPeerHasPersistentKeepalive = 1u << 2,
  kPeerHasEndpoint = 1u << 3,
};

enum LoggerLevel : int { kLogInfo = 0, kLogWarn = 1, kLogErr = 2 };
enum AdapterState : int { kAdapterDown = 0, kAdapterUp = 1 };

// The fields up to PublicKey end at byte 70, so PeersCount is padded to 72 and ends at 76;
// alignas(8) rounds the size to 80, where the first peer record starts.
struct alignas(8) InterfaceRecord {
  DWORD Flags;
  WORD ListenPort;
  BYTE PrivateKey[kKeyLength];
  BYTE PublicKey[kKeyLength];
  DWORD PeersCount;
};

struct alignas(8) PeerRecord {
  DWORD Flags;
  DWORD Reserved;
  BYTE PublicKey[kKeyLength];
  BYTE PresharedKey[kKeyLength];
  WORD PersistentKeepalive;
  // Starts at 76, after two bytes of padding behind the keepalive, and its 28 bytes end at 104,
  // already aligned for TxBytes.
  SOCKADDR_INET Endpoint;
  DWORD64 TxBytes;
  DWORD64 RxBytes;
  DWORD64 LastHandshake;  // Windows file time; 0 for none
  DWORD AllowedIPsCount;
};

// The fields end at byte 19. Without alignas(8) the size would round to less than 24, and stepping
// through an array of these records would go wrong.
struct alignas(8) AllowedIpRecord {
  union {
    IN_ADDR V4;
    IN6_ADDR V6;
  } Address;
  // Tells which union member is valid, so it has to be read before Address.
  ADDRESS_FAMILY AddressFamily;
  BYTE Cidr;
};

static_assert(sizeof(InterfaceRecord) == 80 && offsetof(InterfaceRecord, PeersCount) == 72);
static_assert(sizeof(PeerRecord) == 136 && offsetof(PeerRecord, Endpoint) == 76 &&
              offsetof(PeerRecord, TxBytes) == 104 && offsetof(PeerRecord, AllowedIPsCount) == 128);
static_assert(sizeof(AllowedIpRecord) == 24 && offsetof(AllowedIpRecord, AddressFamily) == 16);

using LoggerCallback = VOID(CALLBACK*)(int level, DWORD64 timestamp, LPCWSTR message);

using CreateAdapterFn = WIREGUARD_ADAPTER*(WINAPI*)(LPCWSTR name, LPCWSTR tunnel_type,
                                                    const GUID* requested_guid);
using OpenAdapterFn = WIREGUARD_ADAPTER*(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = VOID(WINAPI*)(WIREGUARD_ADAPTER* adapter);
using GetAdapterLuidFn = VOID(WINAPI*)(WIREGUARD_ADAPTER* adapter, NET_LUID* luid);
using GetRunningDriverVersionFn = DWORD(WINAPI*)(VOID);
using DeleteDriverFn = BOOL(WINAPI*)(VOID);
using SetLoggerFn = VOID(WINAPI*)(LoggerCallback logger);
using SetAdapterLoggingFn = BOOL(WINAPI*)(WIREGUARD_ADAPTER* adapter, int log_state);
using GetAdapterStateFn = BOOL(WINAPI*)(WIREGUARD_ADAPTER* adapter, int* state);
using SetAdapterStateFn = BOOL(WINAPI*)(WIREGUARD_ADAPTER* adapter, int state);
using GetConfigurationFn = BOOL(WINAPI*)(WIREGUARD_ADAPTER* adapter, InterfaceRecord* config, DWORD* bytes);
using SetConfigurationFn = BOOL(WINAPI*)(WIREGUARD_ADAPTER* adapter, const InterfaceRecord* config,
                                         DWORD bytes);

}  // namespace halvane::wireguard_api::nt
