/*
 * Declares the constants, handle type and binary records that pass between a caller and the driver
 * library. A configuration travels as one contiguous buffer: a WIREGUARD_INTERFACE, then each
 * WIREGUARD_PEER directly followed by its own WIREGUARD_ALLOWED_IP records. Nothing in it is a
 * pointer, so a reader finds the next record only by adding sizes and counts, and the assertions
 * at the end fix those sizes.
 */
#pragma once
// The records and entry points of WireGuard-NT's "wireguard.dll", as the
// stand-in driver library implements them.

#include <stddef.h>

// The Windows network headers in the order they need: winsock2.h first.
#include "winsock2.h"
#include "ws2ipdef.h"

#include "guiddef.h"
#include "ifdef.h"

#define WIREGUARD_KEY_LENGTH 32

// Opaque to callers: the struct is only named here, so a handle can be passed around but not
// looked into.
typedef struct WIREGUARD_ADAPTER* WIREGUARD_ADAPTER_HANDLE;

typedef enum { WIREGUARD_LOG_INFO = 0, WIREGUARD_LOG_WARN = 1, WIREGUARD_LOG_ERR = 2 } WIREGUARD_LOGGER_LEVEL;
typedef VOID(CALLBACK* WIREGUARD_LOGGER_CALLBACK)(WIREGUARD_LOGGER_LEVEL Level, DWORD64 Timestamp,
                                                  LPCWSTR Message);

typedef enum {
  WIREGUARD_ADAPTER_LOG_OFF = 0,
  WIREGUARD_ADAPTER_LOG_ON = 1,
  WIREGUARD_ADAPTER_LOG_ON_WITH_PREFIX = 2
} WIREGUARD_ADAPTER_LOG_STATE;
typedef enum { WIREGUARD_ADAPTER_STATE_DOWN = 0, WIREGUARD_ADAPTER_STATE_UP = 1 } WIREGUARD_ADAPTER_STATE;

typedef enum {
  WIREGUARD_INTERFACE_HAS_PUBLIC_KEY = 1 << 0,
  WIREGUARD_INTERFACE_HAS_PRIVATE_KEY = 1 << 1,
  WIREGUARD_INTERFACE_HAS_LISTEN_PORT = 1 << 2,
  WIREGUARD_INTERFACE_REPLACE_PEERS = 1 << 3
} WIREGUARD_INTERFACE_FLAG;

typedef enum {
  WIREGUARD_PEER_HAS_PUBLIC_KEY = 1 << 0,
  WIREGUARD_PEER_HAS_PRESHARED_KEY = 1 << 1,
  WIREGUARD_PEER_HAS_PERSISTENT_KEEPALIVE = 1 << 2,
  WIREGUARD_PEER_HAS_ENDPOINT = 1 << 3,
  WIREGUARD_PEER_REPLACE_ALLOWED_IPS = 1 << 5,
  WIREGUARD_PEER_REMOVE = 1 << 6,
  WIREGUARD_PEER_UPDATE = 1 << 7
} WIREGUARD_PEER_FLAG;

typedef struct alignas(8) WIREGUARD_INTERFACE {
  DWORD Flags;
  WORD ListenPort;
  BYTE PrivateKey[WIREGUARD_KEY_LENGTH];
  BYTE PublicKey[WIREGUARD_KEY_LENGTH];
  DWORD PeersCount;
} WIREGUARD_INTERFACE;

// Endpoint starts at 76 because the keepalive ends at 74 and the address needs 4-byte alignment;
// its 28 bytes then bring TxBytes to 104.
typedef struct alignas(8) WIREGUARD_PEER {
  DWORD Flags;
  DWORD Reserved;
  BYTE PublicKey[WIREGUARD_KEY_LENGTH];
  BYTE PresharedKey[WIREGUARD_KEY_LENGTH];
  WORD PersistentKeepalive;
  SOCKADDR_INET Endpoint;
  DWORD64 TxBytes;
  DWORD64 RxBytes;
  DWORD64 LastHandshake;  // 100 ns since 1601-01-01; 0 for none
  DWORD AllowedIPsCount;
} WIREGUARD_PEER;

// The address takes 16 bytes for IPv4 too, so AddressFamily decides how many are read; 19 bytes of
// fields are rounded up to 24 by the alignment.
typedef struct alignas(8) WIREGUARD_ALLOWED_IP {
  union {
    IN_ADDR V4;
    IN6_ADDR V6;
  } Address;
  ADDRESS_FAMILY AddressFamily;
  BYTE Cidr;
} WIREGUARD_ALLOWED_IP;

static_assert(sizeof(WIREGUARD_INTERFACE) == 80, "WIREGUARD_INTERFACE layout");
static_assert(offsetof(WIREGUARD_INTERFACE, PeersCount) == 72, "WIREGUARD_INTERFACE layout");
static_assert(sizeof(WIREGUARD_PEER) == 136, "WIREGUARD_PEER layout");
static_assert(offsetof(WIREGUARD_PEER, Endpoint) == 76, "WIREGUARD_PEER layout");
static_assert(offsetof(WIREGUARD_PEER, TxBytes) == 104, "WIREGUARD_PEER layout");
static_assert(offsetof(WIREGUARD_PEER, AllowedIPsCount) == 128, "WIREGUARD_PEER layout");
static_assert(sizeof(WIREGUARD_ALLOWED_IP) == 24, "WIREGUARD_ALLOWED_IP layout");
static_assert(offsetof(WIREGUARD_ALLOWED_IP, AddressFamily) == 16, "WIREGUARD_ALLOWED_IP layout");
