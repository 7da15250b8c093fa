// Configuring an open adapter: the driver records, routes, addresses, the
// interface row, the MTU and the adapter state.

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/utf16.hpp"
#include "daemon/wireguard_api/nt/driver.hpp"
#include "daemon/wireguard_api/nt/nt.hpp"
#include "winsock2.h"
#include "ws2ipdef.h"

#include "iphlpapi.h"
#include "objbase.h"
#include "windows.h"

namespace halvane::wireguard_api::nt {
namespace {

// Windows adds the interface metric to this value when it ranks routes. For the family where
// set_tunnel_metric puts the interface metric at 0, the sum is 5.
constexpr ULONG kRouteMetric = 5;
// Written by set_tunnel_metric; an MTU in the request replaces it afterwards.
constexpr ULONG kTunnelMtu = 1420;

// Names the failed function and adds the system's message, whereas non_zero below reports the bare
// number, such as "Non-zero return value: 87".
std::unexpected<InterfaceError> call_failed(const char* function, DWORD code) {
  return interface_error(InterfaceErrorKind::WireguardNt,
                         std::string(function) + ": " + system_error_text(code));
}

std::unexpected<InterfaceError> non_zero(ULONG code) {
  return interface_error(InterfaceErrorKind::NonZeroReturnValue,
                         "Non-zero return value: " + std::to_string(code));
}

std::uint16_t to_network_order(std::uint16_t value) {
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// Sets only the family and the address bytes, which are already in network order. Port and other
// fields keep what the caller left there, so the structure should start out zeroed or initialised.
void fill_address(SOCKADDR_INET& out, const Address& address) {
  if (address.v6) {
    out.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&out.Ipv6.sin6_addr, address.bytes.data(), 16);
  } else {
    out.Ipv4.sin_family = AF_INET;
    std::memcpy(&out.Ipv4.sin_addr, address.bytes.data(), 4);
  }
}

// The configuration buffer: the interface record, then each peer record with
// its allowed-IP records, zero-filled and sized exactly.
std::vector<std::uint64_t> build_buffer(const Interface& config, std::size_t& size) {
  // This count and the writing loop below must agree on the layout. A record added to one but not
  // the other would write past the end or leave trailing zeros in the size given to the driver.
  size = sizeof(InterfaceRecord);
  for (const Peer& peer : config.peers)
    size += sizeof(PeerRecord) + peer.allowed_ips.size() * sizeof(AllowedIpRecord);
  std::vector<std::uint64_t> buffer(size / 8, 0);  // every record size is a multiple of 8
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  auto* record = reinterpret_cast<InterfaceRecord*>(bytes);
  // With kInterfaceReplacePeers the list takes the place of the adapter's current peers, so a peer
  // missing from `config` is removed rather than kept.
  record->Flags = kInterfaceHasPrivateKey | kInterfaceHasListenPort | kInterfaceReplacePeers;
  record->ListenPort = config.listen_port;
  if (config.private_key) std::memcpy(record->PrivateKey, config.private_key->bytes.data(), kKeyLength);
  record->PeersCount = static_cast<DWORD>(config.peers.size());
  std::size_t offset = sizeof(InterfaceRecord);
  for (const Peer& peer : config.peers) {
    auto* peer_record = reinterpret_cast<PeerRecord*>(bytes + offset);
    offset += sizeof(PeerRecord);
    peer_record->Flags = kPeerHasEndpoint | kPeerHasPublicKey;
    std::memcpy(peer_record->PublicKey, peer.public_key.bytes.data(), kKeyLength);
    // Optional values are marked by a flag. Without the flag the field stays zero and does not
    // count as a setting.
    if (peer.preshared_key) {
      peer_record->Flags |= kPeerHasPresharedKey;
      std::memcpy(peer_record->PresharedKey, peer.preshared_key->bytes.data(), kKeyLength);
    }
    if (peer.persistent_keepalive) {
      peer_record->Flags |= kPeerHasPersistentKeepalive;
      peer_record->PersistentKeepalive = *peer.persistent_keepalive;
    }
    if (peer.endpoint) {
      fill_address(peer_record->Endpoint, peer.endpoint->address);
      // The record wants the port in network order: 51820, or 0xCA6C, is stored as 0x6CCA on a
      // little-endian machine.
      const std::uint16_t port = to_network_order(peer.endpoint->port);
      if (peer.endpoint->address.v6) {
        peer_record->Endpoint.Ipv6.sin6_port = port;
      } else {
        peer_record->Endpoint.Ipv4.sin_port = port;
      }
    }
    // This count is the only mark of where the next peer record begins, so it must equal the
    // number of records written below.
    peer_record->AllowedIPsCount = static_cast<DWORD>(peer.allowed_ips.size());
    for (const AllowedIp& ip : peer.allowed_ips) {
      auto* allowed = reinterpret_cast<AllowedIpRecord*>(bytes + offset);
      offset += sizeof(AllowedIpRecord);
      std::memcpy(&allowed->Address, ip.address.bytes.data(), ip.address.v6 ? 16 : 4);
      allowed->AddressFamily = ip.address.v6 ? AF_INET6 : AF_INET;
      allowed->Cidr = ip.cidr;
    }
  }
  return buffer;
}

// Sends the traffic for one allowed IP into the tunnel. A route that is already there counts as
// success, so configuring again, or two peers sharing a prefix, does not fail.
InterfaceResult<void> add_route(const NET_LUID& luid, const AllowedIp& ip) {
  MIB_IPFORWARD_ROW2 row;
  // Fills the row with the system's defaults, so it has to come before the assignments or it would
  // overwrite them.
  InitializeIpForwardEntry(&row);
  row.InterfaceLuid = luid;
  fill_address(row.DestinationPrefix.Prefix, ip.address);
  row.DestinationPrefix.PrefixLength = ip.cidr;
  row.NextHop.si_family = ip.address.v6 ? AF_INET6 : AF_INET;  // address unspecified: on-link
  row.Metric = kRouteMetric;
  const NETIO_STATUS status = CreateIpForwardEntry2(&row);
  if (status != NO_ERROR && status != ERROR_OBJECT_ALREADY_EXISTS)
    return call_failed("CreateIpForwardEntry2", status);
  return {};
}

InterfaceResult<void> add_address(const NET_LUID& luid, const AllowedIp& ip) {
  MIB_UNICASTIPADDRESS_ROW row;
  InitializeUnicastIpAddressEntry(&row);
  row.InterfaceLuid = luid;
  fill_address(row.Address, ip.address);
  row.OnLinkPrefixLength = ip.cidr;
  // Marks the address usable at once instead of leaving it tentative until duplicate address
  // detection is done.
  row.DadState = IpDadStatePreferred;
  const NETIO_STATUS status = CreateUnicastIpAddressEntry(&row);
  if (status != NO_ERROR && status != ERROR_OBJECT_ALREADY_EXISTS) {
    return call_failed("CreateUnicastIpAddressEntry", status);
  }
  return {};
}

// Changes one address family only; the other keeps its metric and MTU. The current row is read
// first because Set writes a whole row, and the fields not assigned here should keep their values.
InterfaceResult<void> set_tunnel_metric(const NET_LUID& luid, bool v6) {
  MIB_IPINTERFACE_ROW row{};
  InitializeIpInterfaceEntry(&row);
  row.InterfaceLuid = luid;
  row.Family = v6 ? AF_INET6 : AF_INET;
  if (const NETIO_STATUS status = GetIpInterfaceEntry(&row); status != NO_ERROR) {
    return call_failed("GetIpInterfaceEntry", status);
  }
  // A fixed metric takes effect only with the automatic one turned off.
  row.UseAutomaticMetric = FALSE;
  row.Metric = 0;
  row.SitePrefixLength = 0;
  row.NlMtu = kTunnelMtu;
  if (const NETIO_STATUS status = SetIpInterfaceEntry(&row); status != NO_ERROR) {
    return call_failed("SetIpInterfaceEntry", status);
  }
  return {};
}

// The friendly name as UTF-8; fails on a lone surrogate.
std::optional<std::string> strict_utf8(const WCHAR* text) {
  utf16::StringView view(text);
  // Looks for halves without a partner before converting. The pair D83D DE00 passes, while D83D
  // alone or DE00 first gives nullopt. The extra ++i steps over the second half, which would
  // otherwise be taken for a lone one.
  for (std::size_t i = 0; i < view.size(); ++i) {
    const utf16::Unit unit = view[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= view.size() || view[i + 1] < 0xDC00 || view[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return utf16::to_utf8(view);
}

// Goes from friendly name to LUID in three steps: find the adapter in the system's list, parse its
// AdapterName as a GUID, and convert that GUID. The first exact, case-sensitive match wins.
InterfaceResult<NET_LUID> find_adapter_luid(const std::string& name) {
  log::debug(kLogTarget, "Finding adapter {}", name);
  ULONG size = 0;
  // The call without a buffer is expected to overflow and report the size needed. Other results,
  // including a system without adapters, end as an empty array.
  if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size) !=
      ERROR_BUFFER_OVERFLOW) {
    return interface_error(InterfaceErrorKind::EmptyInterfaceArray, "Empty interface array");
  }
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  // If the list has grown since the size query, this call fails and its code is returned; there is
  // no second try.
  if (const ULONG status = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, list, &size);
      status != NO_ERROR) {
    return non_zero(status);
  }
  for (const IP_ADAPTER_ADDRESSES* adapter = list; adapter != nullptr; adapter = adapter->Next) {
    const auto friendly = strict_utf8(adapter->FriendlyName);
    // An unreadable name ends the search even if it belongs to another adapter, as long as that
    // one comes before the match.
    if (!friendly)
      return interface_error(InterfaceErrorKind::FromUtf16, "invalid utf-16: lone surrogate found");
    if (*friendly != name) continue;
    const std::string guid_text = adapter->AdapterName;
    if (!paths::is_valid_utf8(guid_text)) {
      return interface_error(InterfaceErrorKind::FromUtf8, "invalid utf-8 sequence in adapter name");
    }
    GUID guid{};
    const utf16::String wide = utf16::from_utf8(guid_text);
    if (const HRESULT result = CLSIDFromString(wide.c_str(), &guid); FAILED(result)) {
      const auto code = static_cast<DWORD>(result);
      std::string message = system_error_text(code);
      // Cuts the decimal suffix that system_error_text appends, since the code is shown in hex
      // here: "… (os error 2147746291)" becomes "… (0x800401F3)".
      message = message.substr(0, message.rfind(" (os error"));
      return interface_error(InterfaceErrorKind::WindowsCore, fmt::format("{} (0x{:08X})", message, code));
    }
    log::info(kLogTarget, "Found adapter {}, GUID: {}", name, guid_text);
    NET_LUID luid{};
    if (const NETIO_STATUS status = ConvertInterfaceGuidToLuid(&guid, &luid); status != NO_ERROR) {
      log::error(kLogTarget, "ConvertInterfaceGuidToLuid call failed, error value: {}", status);
      return non_zero(status);
    }
    return luid;
  }
  return interface_error(InterfaceErrorKind::AdapterNotFound, "Adapter not found: " + name);
}

// Finds the adapter by name and sets the MTU for IPv4, then IPv6. The first failure returns at
// once, so IPv4 may already be changed when IPv6 fails.
InterfaceResult<void> set_mtu(const std::string& name, std::uint32_t mtu) {
  log::debug(kLogTarget, "Setting interface {} MTU to {}", name, mtu);
  auto luid = find_adapter_luid(name);
  if (!luid) return std::unexpected(luid.error());
  for (const ADDRESS_FAMILY family : {ADDRESS_FAMILY{AF_INET}, ADDRESS_FAMILY{AF_INET6}}) {
    MIB_IPINTERFACE_ROW row{};
    InitializeIpInterfaceEntry(&row);
    row.InterfaceLuid = *luid;
    row.Family = family;
    if (const NETIO_STATUS status = GetIpInterfaceEntry(&row); status != NO_ERROR) {
      log::error(kLogTarget, "GetIpInterfaceEntry call failed, error value: {}", status);
      return non_zero(status);
    }
    row.NlMtu = mtu;
    if (const NETIO_STATUS status = SetIpInterfaceEntry(&row); status != NO_ERROR) {
      log::error(kLogTarget, "SetIpInterfaceEntry call failed, error value: {}", status);
      return non_zero(status);
    }
  }
  log::info(kLogTarget, "Set interface {} MTU to {}", name, mtu);
  return {};
}

}  // namespace

// Applies the request in a fixed order and brings the adapter up last, once keys, peers, routes
// and addresses are in place. The first error returns at once, and steps already done are not
// undone.
InterfaceResult<void> configure(const Adapter& adapter, const ConfigureRequest& request) {
  DriverLibrary& library = adapter.library();
  std::size_t size = 0;
  const std::vector<std::uint64_t> buffer = build_buffer(request.iface, size);
  if (library.SetConfiguration(adapter.handle(), reinterpret_cast<const InterfaceRecord*>(buffer.data()),
                               static_cast<DWORD>(size)) == FALSE) {
    return interface_error(InterfaceErrorKind::WireguardNt, system_error_text(GetLastError()));
  }

  log::debug(kLogTarget, "Assigning addresses to adapter {}: {}", request.name, request.addresses_debug);
  NET_LUID luid{};
  library.GetAdapterLUID(adapter.handle(), &luid);
  for (const Peer& peer : request.iface.peers) {
    for (const AllowedIp& ip : peer.allowed_ips) {
      if (auto added = add_route(luid, ip); !added) return added;
    }
  }
  for (const AllowedIp& address : request.addresses) {
    if (auto added = add_address(luid, address); !added) return added;
  }
  // The last address decides which family gets the fixed metric. The check also protects back(),
  // which must not be called on an empty list.
  if (!request.addresses.empty()) {
    if (auto set = set_tunnel_metric(luid, request.addresses.back().address.v6); !set) return set;
  }
  // Has to follow set_tunnel_metric, which would otherwise put kTunnelMtu back over the requested
  // value.
  if (request.mtu) {
    if (auto set = set_mtu(request.name, *request.mtu); !set) return set;
  }

  log::debug(kLogTarget, "Bringing up adapter {}", request.name);
  if (library.SetAdapterState(adapter.handle(), kAdapterUp) == FALSE) {
    return interface_error(InterfaceErrorKind::WireguardNt, system_error_text(GetLastError()));
  }
  log::info(kLogTarget, "Interface {} has been successfully configured.", request.name);
  return {};
}

}  // namespace halvane::wireguard_api::nt
