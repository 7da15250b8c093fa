// IP Helper of the stand-in: interface rows, unicast addresses, routes and the
// adapter list, kept in <state>/network.json.

#include "winsock2.h"
#include "ws2ipdef.h"

#include "iphlpapi.h"

#include <cstring>
#include <string>
#include <vector>

#include "winsim/faults.hpp"
#include "winsim/guid_text.hpp"
#include "winsim/ip_text.hpp"
#include "winsim/network.hpp"
#include "winsim/text.hpp"

namespace {

using winsim::Json;
using winsim::Outcome;

// All bits set. The initializers below use it both for lifetimes without end and for numeric
// fields the caller has not filled in yet.
constexpr ULONG kInfinite = 0xFFFFFFFFu;

// The address of a SOCKADDR_INET; nullopt for a family other than IPv4 and IPv6.
std::optional<winsim::IpBytes> address_of(const SOCKADDR_INET& address) {
  winsim::IpBytes ip;
  // si_family shares its storage with the family field of Ipv4 and Ipv6, so it can be read before
  // it is known which member holds the address.
  if (address.si_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &address.Ipv4.sin_addr, 4);
    return ip;
  }
  if (address.si_family == AF_INET6) {
    // Only this branch sets the flag; the IPv4 branch relies on a fresh IpBytes standing for IPv4.
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &address.Ipv6.sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// The result is stored as text under "dad_state". A state without a case of its own,
// IpDadStateInvalid included, becomes "invalid".
std::string dad_state_name(NL_DAD_STATE state) {
  switch (state) {
    case IpDadStateTentative:
      return "tentative";
    case IpDadStateDuplicate:
      return "duplicate";
    case IpDadStateDeprecated:
      return "deprecated";
    case IpDadStatePreferred:
      return "preferred";
    default:
      return "invalid";
  }
}

// Runs `change` on network.json; a stand-in failure becomes its Windows code.
NETIO_STATUS change_network(const std::function<Outcome<void>(Json&)>& change) {
  // The callbacks passed in here refuse with winsim::failure(code); when update hands such a
  // failure back, its code becomes the return value of the API call.
  auto done = winsim::network::update(change);
  return done ? NO_ERROR : done.error().code;
}

}  // namespace

extern "C" {

// Family is left at AF_UNSPEC, which GetIpInterfaceEntry and SetIpInterfaceEntry both refuse, so
// the caller has to choose a family and a LUID after this call.
VOID WINAPI InitializeIpInterfaceEntry(PMIB_IPINTERFACE_ROW Row) {
  std::memset(Row, 0, sizeof(*Row));
  Row->Family = AF_UNSPEC;
  Row->RouterDiscoveryBehavior = RouterDiscoveryUnchanged;
  Row->LinkLocalAddressBehavior = LinkLocalUnchanged;
  Row->SitePrefixLength = kInfinite;
  Row->Metric = kInfinite;
  Row->NlMtu = kInfinite;
}

// Family and InterfaceLuid are the lookup key and must be set on entry. The row is written only
// after the lookup has succeeded, so a failed call leaves it as it was; fields not assigned below
// keep the caller's values.
NETIO_STATUS WINAPI GetIpInterfaceEntry(PMIB_IPINTERFACE_ROW Row) {
  if (auto fault = winsim::injected_fault("GetIpInterfaceEntry")) return *fault;
  if (Row == nullptr || (Row->Family != AF_INET && Row->Family != AF_INET6)) return ERROR_INVALID_PARAMETER;
  auto interfaces = winsim::network::interfaces();
  if (!interfaces) return interfaces.error().code;
  // The result points into the document owned by `interfaces`, which therefore has to stay alive
  // until the last field is read.
  const Json* found = winsim::network::find_by_luid(*interfaces, Row->InterfaceLuid.Value);
  const auto family = std::string(winsim::network::family_key(Row->Family == AF_INET6));
  // An interface that exists but has no section for the requested family gives the same answer as
  // an unknown LUID.
  if (found == nullptr || !found->contains(family)) return ERROR_NOT_FOUND;
  const Json& row = (*found)[family];
  Row->InterfaceIndex = found->value("index", 0u);
  // Members absent from the section fall back to an MTU of 1500, a metric of 25 and an automatic
  // metric.
  Row->NlMtu = row.value("mtu", 1500u);
  Row->Metric = row.value("metric", 25u);
  Row->UseAutomaticMetric = row.value("automatic_metric", true) ? TRUE : FALSE;
  Row->SitePrefixLength = Row->Family == AF_INET6 ? 64 : 0;
  Row->Connected = TRUE;
  Row->SupportsNeighborDiscovery = TRUE;
  return NO_ERROR;
}

// Stores just the MTU, the metric and the automatic-metric flag. Other settings in the row are
// accepted without being recorded, so a later GetIpInterfaceEntry does not return them.
NETIO_STATUS WINAPI SetIpInterfaceEntry(PMIB_IPINTERFACE_ROW Row) {
  if (auto fault = winsim::injected_fault("SetIpInterfaceEntry")) return *fault;
  if (Row == nullptr || (Row->Family != AF_INET && Row->Family != AF_INET6)) return ERROR_INVALID_PARAMETER;
  const bool v6 = Row->Family == AF_INET6;
  // The lower bound depends on the family: an MTU of 1000 is accepted for IPv4 but refused for
  // IPv6, where 1280 is the smallest value that passes. Zero fails for both.
  if (Row->NlMtu < (v6 ? 1280u : 576u)) return ERROR_INVALID_PARAMETER;
  const MIB_IPINTERFACE_ROW row = *Row;
  return change_network([&row, v6](Json& interfaces) -> Outcome<void> {
    Json* found = winsim::network::find_by_luid(interfaces, row.InterfaceLuid.Value);
    const auto family = std::string(winsim::network::family_key(v6));
    if (found == nullptr || !found->contains(family)) return winsim::failure(ERROR_NOT_FOUND);
    Json& entry = (*found)[family];
    entry["mtu"] = row.NlMtu;
    entry["metric"] = row.Metric;
    // Any nonzero flag counts as set, so the document holds a plain true or false instead of the
    // caller's number.
    entry["automatic_metric"] = row.UseAutomaticMetric != FALSE;
    return {};
  });
}

// The preset prefix length of 255 is above both limits in CreateUnicastIpAddressEntry, so a row
// whose caller never chose a length is refused there.
VOID WINAPI InitializeUnicastIpAddressEntry(PMIB_UNICASTIPADDRESS_ROW Row) {
  std::memset(Row, 0, sizeof(*Row));
  Row->PrefixOrigin = IpPrefixOriginUnchanged;
  Row->SuffixOrigin = IpSuffixOriginUnchanged;
  Row->ValidLifetime = kInfinite;
  Row->PreferredLifetime = kInfinite;
  Row->OnLinkPrefixLength = 0xFF;
}

NETIO_STATUS WINAPI CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* Row) {
  if (auto fault = winsim::injected_fault("CreateUnicastIpAddressEntry")) return *fault;
  if (Row == nullptr) return ERROR_INVALID_PARAMETER;
  const auto ip = address_of(Row->Address);
  // The limits are inclusive: /32 for IPv4 and /128 for IPv6 describe a single host and are
  // accepted.
  if (!ip || Row->OnLinkPrefixLength > (ip->v6 ? 128 : 32)) return ERROR_INVALID_PARAMETER;
  const MIB_UNICASTIPADDRESS_ROW row = *Row;
  return change_network([&row, &ip](Json& interfaces) -> Outcome<void> {
    Json* found = winsim::network::find_by_luid(interfaces, row.InterfaceLuid.Value);
    if (found == nullptr || !found->contains(winsim::network::family_key(ip->v6))) {
      return winsim::failure(ERROR_NOT_FOUND);
    }
    const std::string text = winsim::format_ip(*ip);
    // If the interface has no "addresses" yet, the lookup creates a null value; the loop then runs
    // zero times and push_back turns it into an array.
    Json& addresses = (*found)["addresses"];
    for (const Json& entry : addresses) {
      if (entry.value("address", "") == text) return winsim::failure(ERROR_OBJECT_ALREADY_EXISTS);
    }
    addresses.push_back({{"address", text},
                         {"prefix_length", row.OnLinkPrefixLength},
                         {"dad_state", dad_state_name(row.DadState)}});
    return {};
  });
}

// The metric starts at 0 through the memset. The lifetimes, protocol, origin and flags set here
// are not recorded by CreateIpForwardEntry2, which keeps only destination, prefix length, next hop
// and metric.
VOID WINAPI InitializeIpForwardEntry(PMIB_IPFORWARD_ROW2 Row) {
  std::memset(Row, 0, sizeof(*Row));
  Row->ValidLifetime = kInfinite;
  Row->PreferredLifetime = kInfinite;
  Row->Protocol = RouteProtocolNetMgmt;
  Row->Loopback = TRUE;
  Row->AutoconfigureAddress = TRUE;
  Row->Origin = NlroManual;
}

NETIO_STATUS WINAPI CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* Row) {
  if (auto fault = winsim::injected_fault("CreateIpForwardEntry2")) return *fault;
  if (Row == nullptr) return ERROR_INVALID_PARAMETER;
  const auto destination = address_of(Row->DestinationPrefix.Prefix);
  if (!destination || Row->DestinationPrefix.PrefixLength > (destination->v6 ? 128 : 32)) {
    return ERROR_INVALID_PARAMETER;
  }
  // An on-link route names only the next hop's family; its address stays unspecified.
  if (Row->NextHop.si_family != Row->DestinationPrefix.Prefix.si_family) return ERROR_INVALID_PARAMETER;
  // This always holds a value: the next hop has the destination's family, and that family was
  // accepted above. The callback can therefore dereference it without a check.
  const auto next_hop = address_of(Row->NextHop);
  const MIB_IPFORWARD_ROW2 row = *Row;
  return change_network([&](Json& interfaces) -> Outcome<void> {
    Json* found = winsim::network::find_by_luid(interfaces, row.InterfaceLuid.Value);
    if (found == nullptr || !found->contains(winsim::network::family_key(destination->v6))) {
      return winsim::failure(ERROR_NOT_FOUND);
    }
    const Json route = {{"destination", winsim::format_ip(*destination)},
                        {"prefix_length", row.DestinationPrefix.PrefixLength},
                        {"next_hop", winsim::format_ip(*next_hop)},
                        {"metric", row.Metric}};
    Json& routes = (*found)["routes"];
    // Destination, prefix length and next hop together identify a route. The metric does not, so
    // adding the same route with a different metric fails instead of updating the stored one.
    for (const Json& entry : routes) {
      if (entry["destination"] == route["destination"] && entry["prefix_length"] == route["prefix_length"] &&
          entry["next_hop"] == route["next_hop"]) {
        return winsim::failure(ERROR_OBJECT_ALREADY_EXISTS);
      }
    }
    routes.push_back(route);
    return {};
  });
}

// Searches the interfaces for the GUID in its text form, ignoring case. InterfaceLuid is written
// only on a match; every failure leaves it untouched.
NETIO_STATUS WINAPI ConvertInterfaceGuidToLuid(const GUID* InterfaceGuid, PNET_LUID InterfaceLuid) {
  if (auto fault = winsim::injected_fault("ConvertInterfaceGuidToLuid")) return *fault;
  if (InterfaceGuid == nullptr || InterfaceLuid == nullptr) return ERROR_INVALID_PARAMETER;
  auto interfaces = winsim::network::interfaces();
  if (!interfaces) return interfaces.error().code;
  const std::string wanted = winsim::format_guid(*InterfaceGuid);
  for (const auto& [name, entry] : interfaces->items()) {
    if (winsim::iequals(entry.value("guid", ""), wanted)) {
      InterfaceLuid->Value = entry.value("luid", std::uint64_t{0});
      return NO_ERROR;
    }
  }
  return ERROR_NOT_FOUND;
}

// Meant to be called twice: once to learn the size, once with a buffer that large. Each call reads
// the interfaces afresh, so the list can grow in between and the caller must be ready for
// ERROR_BUFFER_OVERFLOW again. Flags and Reserved are ignored.
ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG /*Flags*/, PVOID /*Reserved*/,
                                  PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
  if (auto fault = winsim::injected_fault("GetAdaptersAddresses")) return *fault;
  if (SizePointer == nullptr || (Family != AF_UNSPEC && Family != AF_INET && Family != AF_INET6)) {
    return ERROR_INVALID_PARAMETER;
  }
  auto interfaces = winsim::network::interfaces();
  if (!interfaces) return interfaces.error().code;

  // Holds the converted strings so that the sizing pass and the filling pass work on identical
  // lengths. `json` points into `interfaces`.
  struct Entry {
    const Json* json;
    std::string adapter_name;
    std::u16string friendly_name;
    std::u16string description;
  };
  std::vector<Entry> entries;
  for (const auto& [name, json] : interfaces->items()) {
    // AF_UNSPEC passes both tests, so it lists an interface whichever family sections it has.
    if (Family == AF_INET && !json.contains("ipv4")) continue;
    if (Family == AF_INET6 && !json.contains("ipv6")) continue;
    entries.push_back({&json, json.value("guid", ""), winsim::to_utf16(name),
                       winsim::to_utf16(json.value("description", ""))});
  }
  // Rounds up to a multiple of 8 (1 becomes 8, 8 stays 8, 10 becomes 16), which keeps each
  // following structure aligned for its pointers and 64-bit LUID.
  auto aligned = [](std::size_t size) { return (size + 7) & ~std::size_t{7}; };
  std::size_t needed = 0;
  for (const Entry& e : entries) {
    // These terms must match the take() calls below one for one. A friendly name of three UTF-16
    // units needs (3 + 1) * 2 = 8 bytes, one of four needs 10 and occupies 16; the last term is
    // the empty DNS suffix.
    needed += aligned(sizeof(IP_ADAPTER_ADDRESSES)) + aligned(e.adapter_name.size() + 1) +
              aligned((e.friendly_name.size() + 1) * 2) + aligned((e.description.size() + 1) * 2) +
              aligned(2);
  }
  if (entries.empty()) return ERROR_NO_DATA;
  if (AdapterAddresses == nullptr || *SizePointer < needed) {
    *SizePointer = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Clearing the block first supplies the null Next of the last adapter, the terminator of the
  // empty DnsSuffix and zeros in fields not assigned below.
  std::memset(AdapterAddresses, 0, needed);
  auto* cursor = reinterpret_cast<unsigned char*>(AdapterAddresses);
  // Hands out consecutive pieces of the caller's buffer without a bounds check; the computed
  // `needed` is what keeps it inside.
  auto take = [&cursor, &aligned](std::size_t size) {
    unsigned char* at = cursor;
    cursor += aligned(size);
    return at;
  };
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (const Entry& e : entries) {
    // The first piece taken is the start of the buffer, so the caller's own pointer is the head of
    // the list.
    auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
    adapter->u.s.Length = sizeof(IP_ADAPTER_ADDRESSES);
    adapter->u.s.IfIndex = e.json->value("index", 0u);
    adapter->AdapterName = reinterpret_cast<PCHAR>(take(e.adapter_name.size() + 1));
    std::memcpy(adapter->AdapterName, e.adapter_name.c_str(), e.adapter_name.size() + 1);
    adapter->FriendlyName = reinterpret_cast<PWCHAR>(take((e.friendly_name.size() + 1) * 2));
    std::memcpy(adapter->FriendlyName, e.friendly_name.c_str(), (e.friendly_name.size() + 1) * 2);
    adapter->Description = reinterpret_cast<PWCHAR>(take((e.description.size() + 1) * 2));
    std::memcpy(adapter->Description, e.description.c_str(), (e.description.size() + 1) * 2);
    adapter->DnsSuffix = reinterpret_cast<PWCHAR>(take(2));
    adapter->Mtu = e.json->contains("ipv4") ? (*e.json)["ipv4"].value("mtu", 1500u) : 1500u;
    adapter->IfType = IF_TYPE_PROP_VIRTUAL;
    adapter->OperStatus = IfOperStatusUp;
    adapter->Luid.Value = e.json->value("luid", std::uint64_t{0});
    if (previous != nullptr) previous->Next = adapter;
    previous = adapter;
  }
  return NO_ERROR;
}

}  // extern "C"
