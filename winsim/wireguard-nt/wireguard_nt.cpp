// The stand-in for WireGuard-NT's "wireguard.dll". Adapters are interfaces of
// <state>/network.json with a "wireguard" member that holds the driver's view:
//
//   "wireguard": {"tunnel_type": "wg0", "state": "up", "creator_pid": 4242, "listen_port": 51820,
//                 "private_key": "<Base64>",
//                 "peers": [{"public_key": "<Base64>", "preshared_key": null, "persistent_keepalive": 25,
//                            "endpoint": "198.51.100.7:51820", "allowed_ips": ["0.0.0.0/0"],
//                            "tx_bytes": 0, "rx_bytes": 0, "last_handshake": 0}]}
//
// "last_handshake" is in seconds since the Unix epoch (0: none), so that a
// test can advance it. Closing the last handle that this process holds on an
// adapter it created takes the adapter down, with its addresses and routes.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "records.h"
#include "winbase.h"
#include "winerror.h"
#include "winsim/faults.hpp"
#include "winsim/guid_text.hpp"
#include "winsim/ip_text.hpp"
#include "winsim/network.hpp"
#include "winsim/text.hpp"

// C linkage keeps the exported names unmangled and default visibility keeps them in the dynamic
// symbol table, so that they can be looked up by name at run time.
#define WIREGUARD_EXPORT extern "C" __attribute__((visibility("default")))

// What a handle points to. new_handle allocates it and WireGuardCloseAdapter deletes it, so a
// handle must not be used after it is closed. The name keys the handle count; the LUID finds the
// entry in the network state.
struct WIREGUARD_ADAPTER {
  std::string name;  // the interface's key in network.json
  std::uint64_t luid = 0;
};

namespace {

using winsim::Json;
using winsim::Outcome;

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

// Atomic because one thread may replace the logger while another is logging.
std::atomic<WIREGUARD_LOGGER_CALLBACK> logger{nullptr};

// Handles this process holds per adapter, and the adapters it created.
std::mutex handles_mutex;
// An entry is erased when its count reaches zero; both containers are touched only under
// handles_mutex.
std::map<std::string, int> open_handles;
// A name stays here until the last handle on the adapter closes, whichever handle that is, and not
// just until the creating one does.
std::set<std::string> created_here;

// Loads the callback once into a local, so that a logger cleared between the null check and the
// call cannot turn into a call through null. The message text is a local too, so the callback may
// read it only while it runs.
void log_message(WIREGUARD_LOGGER_LEVEL level, const std::string& message) {
  WIREGUARD_LOGGER_CALLBACK callback = logger.load();
  if (callback == nullptr) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The callback's timestamp counts 100 ns steps since 1601, so the nanoseconds since 1970 are
  // divided by 100 and then shifted by the distance between the two epochs.
  const auto ticks =
      static_cast<DWORD64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
  const std::u16string text = winsim::to_utf16(message);
  callback(level, ticks + kUnixEpochAsFileTime, text.c_str());
}

// Ports travel in network byte order.
std::uint16_t swap_bytes(std::uint16_t value) {
  // Port 51820 is 0xCA6C and becomes 0x6CCA. The cast drops the bits that the left shift pushes
  // above 16. Swapping twice gives the value back, so the same function serves both directions.
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// Accepts the text only if all of it is one decimal number: empty text, a sign, trailing
// characters as in "25x" and a value too large for unsigned all give nullopt.
std::optional<unsigned> parse_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lets a caller set the error and leave in one return statement; the false also converts to FALSE
// in the exported functions.
bool fail_with(DWORD code) {
  SetLastError(code);
  return false;
}

std::string base64(const BYTE* bytes, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Three bytes become four characters, and missing bytes in the last group count as zero and are
  // marked with '='. A 32-byte key makes ten full groups and one of two bytes: 44 characters, the
  // last one '='.
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk =
        (bytes[i] << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0) | (i + 2 < size ? bytes[i + 2] : 0);
    text += kAlphabet[(chunk >> 18) & 63];
    text += kAlphabet[(chunk >> 12) & 63];
    text += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
    text += i + 2 < size ? kAlphabet[chunk & 63] : '=';
  }
  return text;
}

// Decodes a key of exactly 32 bytes. Of the 44 characters, 43 carry 6 bits each, 258 in all, which
// gives 32 bytes and 2 spare bits that are dropped. With the '=' one place earlier only 31 bytes
// come out, and the text is refused.
std::optional<std::array<BYTE, 32>> unbase64(const std::string& text) {
  if (text.size() != 44) return std::nullopt;
  // One byte larger than a key, so that 44 characters without padding, which decode to 33 bytes,
  // are seen as too long by the length check below instead of being cut to fit.
  std::array<BYTE, 33> out{};
  std::size_t n = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    // strchr also finds the terminator of the alphabet string, so a NUL character in the text has
    // to be refused separately.
    if (at == nullptr || c == '\0') return std::nullopt;
    acc = (acc << 6) |
          static_cast<std::uint32_t>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    bits += 6;
    // At most 6 bits are left over from earlier characters, so one character completes at most one
    // byte. Older bits shifted out of the top of acc have already been written.
    if (bits >= 8) {
      bits -= 8;
      if (n < out.size()) out[n++] = static_cast<BYTE>((acc >> bits) & 0xFF);
    }
  }
  if (n != 32) return std::nullopt;
  std::array<BYTE, 32> key{};
  std::memcpy(key.data(), out.data(), 32);
  return key;
}

// Returns the address and sets the port in host byte order. Any family other than IPv4 and IPv6
// gives nullopt and leaves the port alone; valid_configuration relies on that to refuse such an
// endpoint.
std::optional<winsim::IpBytes> socket_address(const SOCKADDR_INET& address, std::uint16_t& port) {
  winsim::IpBytes ip;
  if (address.si_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &address.Ipv4.sin_addr, 4);
    port = swap_bytes(address.Ipv4.sin_port);
    return ip;
  }
  if (address.si_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &address.Ipv6.sin6_addr, 16);
    port = swap_bytes(address.Ipv6.sin6_port);
    return ip;
  }
  return std::nullopt;
}

// The brackets keep the colons of an IPv6 address apart from the one before the port, so that
// parse_endpoint can read the text back.
std::string endpoint_text(const winsim::IpBytes& ip, std::uint16_t port) {
  const std::string host = winsim::format_ip(ip);
  return (ip.v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// "198.51.100.7:51820" or "[2001:db8::1]:51820" into a SOCKADDR_INET.
bool parse_endpoint(const std::string& text, SOCKADDR_INET& out) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto ip = winsim::parse_ip(host);
  if (!ip) return false;
  const auto port = parse_number(std::string_view(text).substr(colon + 1));
  // Checked before the casts to 16 bits below, where 65537 would otherwise turn into port 1.
  if (!port || *port > 0xFFFF) return false;
  // Nothing is written to `out` until host and port have both been parsed, so a failed call leaves
  // it as it was.
  std::memset(&out, 0, sizeof(out));
  if (ip->v6) {
    out.Ipv6.sin6_family = AF_INET6;
    out.Ipv6.sin6_port = swap_bytes(static_cast<std::uint16_t>(*port));
    std::memcpy(&out.Ipv6.sin6_addr, ip->bytes.data(), 16);
  } else {
    out.Ipv4.sin_family = AF_INET;
    out.Ipv4.sin_port = swap_bytes(static_cast<std::uint16_t>(*port));
    std::memcpy(&out.Ipv4.sin_addr, ip->bytes.data(), 4);
  }
  return true;
}

// The adapter's interface entry, or null when it was taken down.
Json* adapter_entry(Json& interfaces, const WIREGUARD_ADAPTER* adapter) {
  // The search goes by the LUID, so a handle does not match an entry that has the adapter's name
  // but another LUID. An interface without the "wireguard" member counts as not found.
  Json* entry = winsim::network::find_by_luid(interfaces, adapter->luid);
  return entry != nullptr && entry->contains("wireguard") ? entry : nullptr;
}

// Runs `change` on the adapter's interface entry; false with the last error set on failure.
bool change_adapter(const WIREGUARD_ADAPTER* adapter, const std::function<Outcome<void>(Json&)>& change) {
  // A null handle gives ERROR_INVALID_HANDLE, while a handle whose entry is gone gives
  // ERROR_NOT_FOUND. An error returned by `change` itself reaches the caller as the last error in
  // the same way.
  if (adapter == nullptr) return fail_with(ERROR_INVALID_HANDLE);
  auto done = winsim::network::update([&](Json& interfaces) -> Outcome<void> {
    Json* entry = adapter_entry(interfaces, adapter);
    if (entry == nullptr) return winsim::failure(ERROR_NOT_FOUND);
    return change(*entry);
  });
  return done ? true : fail_with(done.error().code);
}

// Converts a name to UTF-8, or gives nullopt for null, empty or too long text; 255 units pass and
// 256 do not. The text must be null-terminated, as the length is found by scanning.
std::optional<std::string> checked_name(LPCWSTR name) {
  if (name == nullptr) return std::nullopt;
  std::size_t length = 0;
  while (name[length] != u'\0') ++length;
  if (length == 0 || length >= 256) return std::nullopt;  // 256 UTF-16 units with the terminator
  return winsim::to_utf8(std::u16string_view(name, length));
}

// Counts the handle before handing it out. `created` marks the adapter as this process's own,
// which makes the last WireGuardCloseAdapter remove it; opening the adapter again only raises the
// count.
WIREGUARD_ADAPTER_HANDLE new_handle(const std::string& name, std::uint64_t luid, bool created) {
  std::lock_guard lock(handles_mutex);
  ++open_handles[name];
  if (created) created_here.insert(name);
  return new WIREGUARD_ADAPTER{name, luid};
}

// Applies one peer record to the peer list.
void apply_peer(Json& peers, const WIREGUARD_PEER& peer, const WIREGUARD_ALLOWED_IP* allowed) {
  const std::string key = base64(peer.PublicKey, WIREGUARD_KEY_LENGTH);
  auto it =
      std::find_if(peers.begin(), peers.end(), [&key](const Json& p) { return p["public_key"] == key; });
  // Handled before the insertion below, so removing an unknown peer changes nothing and does not
  // add it first.
  if ((peer.Flags & WIREGUARD_PEER_REMOVE) != 0) {
    if (it != peers.end()) peers.erase(it);
    return;
  }
  if (it == peers.end()) {
    peers.push_back({{"public_key", key},
                     {"preshared_key", nullptr},
                     {"persistent_keepalive", 0},
                     {"endpoint", nullptr},
                     {"allowed_ips", Json::array()},
                     {"tx_bytes", 0},
                     {"rx_bytes", 0},
                     {"last_handshake", 0}});
    // Adding an element can invalidate the iterators, so the new peer is located afresh.
    it = peers.end() - 1;
  }
  Json& entry = *it;
  if ((peer.Flags & WIREGUARD_PEER_HAS_PRESHARED_KEY) != 0) {
    entry["preshared_key"] = base64(peer.PresharedKey, WIREGUARD_KEY_LENGTH);
  }
  if ((peer.Flags & WIREGUARD_PEER_HAS_PERSISTENT_KEEPALIVE) != 0) {
    entry["persistent_keepalive"] = peer.PersistentKeepalive;
  }
  if ((peer.Flags & WIREGUARD_PEER_HAS_ENDPOINT) != 0) {
    std::uint16_t port = 0;
    const auto address = socket_address(peer.Endpoint, port);
    // The dereference depends on valid_configuration having refused an endpoint of any other
    // family.
    entry["endpoint"] = endpoint_text(*address, port);
  }
  // Clearing comes before the loop, so the ranges of this record replace the old ones; without the
  // flag they are appended to them.
  if ((peer.Flags & WIREGUARD_PEER_REPLACE_ALLOWED_IPS) != 0) entry["allowed_ips"] = Json::array();
  for (DWORD i = 0; i < peer.AllowedIPsCount; ++i) {
    winsim::IpBytes ip;
    ip.v6 = allowed[i].AddressFamily == AF_INET6;
    std::memcpy(ip.bytes.data(), &allowed[i].Address, ip.v6 ? 16 : 4);
    entry["allowed_ips"].push_back(winsim::format_ip(ip) + "/" + std::to_string(allowed[i].Cidr));
  }
}

// Checks the configuration buffer's records: sizes, families and prefix lengths.
bool valid_configuration(const WIREGUARD_INTERFACE* config, DWORD bytes) {
  if (config == nullptr || bytes < sizeof(WIREGUARD_INTERFACE)) return false;
  const auto* cursor = reinterpret_cast<const unsigned char*>(config) + sizeof(WIREGUARD_INTERFACE);
  const auto* end = reinterpret_cast<const unsigned char*>(config) + bytes;
  for (DWORD p = 0; p < config->PeersCount; ++p) {
    // The cursor moves only over bytes already checked, so the difference is never negative and
    // the cast to an unsigned type keeps its value.
    if (static_cast<std::size_t>(end - cursor) < sizeof(WIREGUARD_PEER)) return false;
    const auto* peer = reinterpret_cast<const WIREGUARD_PEER*>(cursor);
    cursor += sizeof(WIREGUARD_PEER);
    if ((peer->Flags & WIREGUARD_PEER_HAS_PUBLIC_KEY) == 0) return false;
    std::uint16_t port = 0;
    if ((peer->Flags & WIREGUARD_PEER_HAS_ENDPOINT) != 0 && !socket_address(peer->Endpoint, port))
      return false;
    // Dividing the bytes left compares counts directly, without multiplying a count that comes
    // from the caller. With 50 bytes left there is room for 50 / 24 = 2 records, and a count of 3
    // is refused.
    if (static_cast<std::size_t>(end - cursor) / sizeof(WIREGUARD_ALLOWED_IP) < peer->AllowedIPsCount)
      return false;
    const auto* allowed = reinterpret_cast<const WIREGUARD_ALLOWED_IP*>(cursor);
    for (DWORD i = 0; i < peer->AllowedIPsCount; ++i) {
      const bool v4 = allowed[i].AddressFamily == AF_INET;
      const bool v6 = allowed[i].AddressFamily == AF_INET6;
      if ((!v4 && !v6) || allowed[i].Cidr > (v6 ? 128 : 32)) return false;
    }
    cursor += peer->AllowedIPsCount * sizeof(WIREGUARD_ALLOWED_IP);
  }
  // Bytes left over after the last record make the buffer invalid as well.
  return cursor == end;
}

}  // namespace

WIREGUARD_EXPORT WIREGUARD_ADAPTER_HANDLE WINAPI WireGuardCreateAdapter(LPCWSTR Name, LPCWSTR TunnelType,
                                                                        const GUID* RequestedGUID) {
  if (auto fault = winsim::injected_fault("WireGuardCreateAdapter")) {
    SetLastError(*fault);
    return nullptr;
  }
  const auto name = checked_name(Name);
  const auto tunnel_type = checked_name(TunnelType);
  if (!name || !tunnel_type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GUID guid{};
  // Without a requested GUID, Data1 and Data4 are filled at random, while Data2 and Data3 stay
  // zero.
  if (RequestedGUID != nullptr) {
    guid = *RequestedGUID;
  } else {
    std::random_device random;
    for (auto& b : guid.Data4) b = static_cast<UCHAR>(random());
    guid.Data1 = random();
  }
  // Filled in by the lambda during the update and needed afterwards for the handle.
  std::uint64_t luid = 0;
  auto created = winsim::network::update([&](Json& interfaces) -> Outcome<void> {
    // Any interface of that name blocks the creation, whether or not it is a WireGuard adapter.
    // The check runs in the same update as the insertion.
    if (winsim::network::find_by_name(interfaces, *name) != nullptr)
      return winsim::failure(ERROR_ALREADY_EXISTS);
    luid = winsim::network::add_interface(interfaces, *name, winsim::format_guid(guid), "WireGuard Tunnel");
    // A new adapter starts down, without key or peers; WireGuardSetConfiguration and
    // WireGuardSetAdapterState fill in the rest.
    interfaces[*name]["wireguard"] = {{"tunnel_type", *tunnel_type}, {"state", "down"},
                                      {"creator_pid", getpid()},     {"listen_port", 0},
                                      {"private_key", nullptr},      {"peers", Json::array()}};
    return {};
  });
  if (!created) {
    SetLastError(created.error().code);
    return nullptr;
  }
  log_message(WIREGUARD_LOG_INFO, "Created adapter " + *name);
  return new_handle(*name, luid, true);
}

WIREGUARD_EXPORT WIREGUARD_ADAPTER_HANDLE WINAPI WireGuardOpenAdapter(LPCWSTR Name) {
  if (auto fault = winsim::injected_fault("WireGuardOpenAdapter")) {
    SetLastError(*fault);
    return nullptr;
  }
  const auto name = checked_name(Name);
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto interfaces = winsim::network::interfaces();
  if (!interfaces) {
    SetLastError(interfaces.error().code);
    return nullptr;
  }
  std::string key;
  const Json* entry = winsim::network::find_by_name(*interfaces, *name, &key);
  // `entry` points into the local copy `interfaces`, so it is valid only within this function. An
  // interface that is not a WireGuard adapter is reported just like a missing one.
  if (entry == nullptr || !entry->contains("wireguard")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The handle is counted under the key reported by the lookup, not under the text the caller
  // passed.
  return new_handle(key, entry->value("luid", std::uint64_t{0}), false);
}

WIREGUARD_EXPORT VOID WINAPI WireGuardCloseAdapter(WIREGUARD_ADAPTER_HANDLE Adapter) {
  if (Adapter == nullptr) return;
  // The result is dropped: the function returns nothing, so a fault does not stop the close.
  winsim::injected_fault("WireGuardCloseAdapter");
  bool take_down = false;
  {
    std::lock_guard lock(handles_mutex);
    // With one created and one opened handle the count is 2, so closing the created one leaves 1
    // and the adapter stays; closing the other reaches 0 and removes it. For an adapter this
    // process only opened, the erase from created_here finds nothing and the entry is kept.
    if (--open_handles[Adapter->name] == 0) {
      open_handles.erase(Adapter->name);
      take_down = created_here.erase(Adapter->name) > 0;
    }
  }
  if (take_down) {
    const std::uint64_t luid = Adapter->luid;
    [[maybe_unused]] auto removed = winsim::network::update([luid](Json& interfaces) -> Outcome<void> {
      for (auto it = interfaces.begin(); it != interfaces.end(); ++it) {
        if (it->value("luid", std::uint64_t{0}) == luid && it->contains("wireguard")) {
          interfaces.erase(it);
          // Erasing invalidates the iterator, so the loop must end here.
          break;
        }
      }
      return {};
    });
    log_message(WIREGUARD_LOG_INFO, "Removed adapter " + Adapter->name);
  }
  // Comes last because the LUID and the name are read from the handle above.
  delete Adapter;
}

// Answers from the handle alone, so it needs no lookup and works even when the entry is gone. With
// a null argument nothing is written and no error is set.
WIREGUARD_EXPORT VOID WINAPI WireGuardGetAdapterLUID(WIREGUARD_ADAPTER_HANDLE Adapter, NET_LUID* Luid) {
  if (Adapter != nullptr && Luid != nullptr) Luid->Value = Adapter->luid;
}

WIREGUARD_EXPORT DWORD WINAPI WireGuardGetRunningDriverVersion(VOID) {
  if (auto fault = winsim::injected_fault("WireGuardGetRunningDriverVersion")) {
    SetLastError(*fault);
    return 0;
  }
  // The major version is in the high 16 bits, here 0, and the minor in the low 16, here 10. A
  // return of 0 means failure.
  return 0x0000000A;  // 0.10
}

WIREGUARD_EXPORT BOOL WINAPI WireGuardDeleteDriver(VOID) {
  if (auto fault = winsim::injected_fault("WireGuardDeleteDriver")) return fail_with(*fault);
  return TRUE;
}

// Null turns logging off, since log_message returns early without a callback.
WIREGUARD_EXPORT VOID WINAPI WireGuardSetLogger(WIREGUARD_LOGGER_CALLBACK NewLogger) {
  logger.store(NewLogger);
}

WIREGUARD_EXPORT BOOL WINAPI WireGuardSetAdapterLogging(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                        WIREGUARD_ADAPTER_LOG_STATE LogState) {
  if (auto fault = winsim::injected_fault("WireGuardSetAdapterLogging")) return fail_with(*fault);
  return change_adapter(Adapter, [LogState](Json& entry) -> Outcome<void> {
    // WireGuardCreateAdapter does not write this member, so it first appears with this call.
    entry["wireguard"]["logging"] = static_cast<int>(LogState);
    return {};
  });
}

WIREGUARD_EXPORT BOOL WINAPI WireGuardGetAdapterState(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                      WIREGUARD_ADAPTER_STATE* State) {
  if (auto fault = winsim::injected_fault("WireGuardGetAdapterState")) return fail_with(*fault);
  if (State == nullptr) return fail_with(ERROR_INVALID_PARAMETER);
  // Reading goes through change_adapter as well, for its handle checks and error codes. A missing
  // state, or any text but "up", reads as down.
  return change_adapter(Adapter, [State](Json& entry) -> Outcome<void> {
    *State = entry["wireguard"].value("state", "down") == "up" ? WIREGUARD_ADAPTER_STATE_UP
                                                               : WIREGUARD_ADAPTER_STATE_DOWN;
    return {};
  });
}

WIREGUARD_EXPORT BOOL WINAPI WireGuardSetAdapterState(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                      WIREGUARD_ADAPTER_STATE State) {
  if (auto fault = winsim::injected_fault("WireGuardSetAdapterState")) return fail_with(*fault);
  // A C caller can pass any integer as the enum, and without this check an unknown value would be
  // stored as "down".
  if (State != WIREGUARD_ADAPTER_STATE_UP && State != WIREGUARD_ADAPTER_STATE_DOWN) {
    return fail_with(ERROR_INVALID_PARAMETER);
  }
  return change_adapter(Adapter, [State](Json& entry) -> Outcome<void> {
    entry["wireguard"]["state"] = State == WIREGUARD_ADAPTER_STATE_UP ? "up" : "down";
    return {};
  });
}

WIREGUARD_EXPORT BOOL WINAPI WireGuardSetConfiguration(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                       const WIREGUARD_INTERFACE* Config, DWORD Bytes) {
  if (auto fault = winsim::injected_fault("WireGuardSetConfiguration")) return fail_with(*fault);
  // Must come before the update: the loop below and apply_peer follow the counts in the buffer
  // without checking them again.
  if (!valid_configuration(Config, Bytes)) return fail_with(ERROR_INVALID_PARAMETER);
  return change_adapter(Adapter, [Config](Json& entry) -> Outcome<void> {
    Json& wg = entry["wireguard"];
    if ((Config->Flags & WIREGUARD_INTERFACE_HAS_PRIVATE_KEY) != 0) {
      wg["private_key"] = base64(Config->PrivateKey, WIREGUARD_KEY_LENGTH);
    }
    if ((Config->Flags & WIREGUARD_INTERFACE_HAS_LISTEN_PORT) != 0) wg["listen_port"] = Config->ListenPort;
    // The old peers are dropped before the loop adds new ones; done afterwards, it would discard
    // those too. Without the flag the records are merged into the existing list.
    if ((Config->Flags & WIREGUARD_INTERFACE_REPLACE_PEERS) != 0) wg["peers"] = Json::array();
    const auto* cursor = reinterpret_cast<const unsigned char*>(Config) + sizeof(WIREGUARD_INTERFACE);
    for (DWORD p = 0; p < Config->PeersCount; ++p) {
      const auto* peer = reinterpret_cast<const WIREGUARD_PEER*>(cursor);
      cursor += sizeof(WIREGUARD_PEER);
      apply_peer(wg["peers"], *peer, reinterpret_cast<const WIREGUARD_ALLOWED_IP*>(cursor));
      cursor += peer->AllowedIPsCount * sizeof(WIREGUARD_ALLOWED_IP);
    }
    return {};
  });
}

// Meant to be called twice: the first call learns the size through ERROR_MORE_DATA, the second
// gets the data. Peers may be added in between, so a caller should be ready to see that error
// again and retry with the new size.
WIREGUARD_EXPORT BOOL WINAPI WireGuardGetConfiguration(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                       WIREGUARD_INTERFACE* Config, DWORD* Bytes) {
  if (auto fault = winsim::injected_fault("WireGuardGetConfiguration")) return fail_with(*fault);
  if (Bytes == nullptr) return fail_with(ERROR_INVALID_PARAMETER);
  return change_adapter(Adapter, [Config, Bytes](Json& entry) -> Outcome<void> {
    const Json& wg = entry["wireguard"];
    // Measured in full before anything is written to Config. One peer with one allowed IP takes 80
    // + 136 + 24 = 240 bytes.
    std::size_t size = sizeof(WIREGUARD_INTERFACE);
    for (const Json& peer : wg["peers"]) {
      size += sizeof(WIREGUARD_PEER) + peer["allowed_ips"].size() * sizeof(WIREGUARD_ALLOWED_IP);
    }
    if (Config == nullptr || *Bytes < size) {
      *Bytes = static_cast<DWORD>(size);
      return winsim::failure(ERROR_MORE_DATA);
    }
    // Whatever is not filled in below, such as the interface's PublicKey or a key that does not
    // decode, therefore reads as zero.
    std::memset(Config, 0, size);
    Config->Flags = WIREGUARD_INTERFACE_HAS_PRIVATE_KEY | WIREGUARD_INTERFACE_HAS_LISTEN_PORT;
    Config->ListenPort = wg.value("listen_port", WORD{0});
    if (wg["private_key"].is_string()) {
      if (auto key = unbase64(wg["private_key"].get<std::string>()))
        std::memcpy(Config->PrivateKey, key->data(), 32);
    }
    Config->PeersCount = static_cast<DWORD>(wg["peers"].size());
    auto* cursor = reinterpret_cast<unsigned char*>(Config) + sizeof(WIREGUARD_INTERFACE);
    for (const Json& p : wg["peers"]) {
      auto* peer = reinterpret_cast<WIREGUARD_PEER*>(cursor);
      cursor += sizeof(WIREGUARD_PEER);
      peer->Flags = WIREGUARD_PEER_HAS_PUBLIC_KEY | WIREGUARD_PEER_HAS_PRESHARED_KEY |
                    WIREGUARD_PEER_HAS_PERSISTENT_KEEPALIVE;
      if (auto key = unbase64(p.value("public_key", ""))) std::memcpy(peer->PublicKey, key->data(), 32);
      if (p["preshared_key"].is_string()) {
        if (auto key = unbase64(p["preshared_key"].get<std::string>()))
          std::memcpy(peer->PresharedKey, key->data(), 32);
      }
      peer->PersistentKeepalive = p.value("persistent_keepalive", WORD{0});
      // The flag is set only for an endpoint that parses; otherwise the field keeps its zeros.
      if (p["endpoint"].is_string() && parse_endpoint(p["endpoint"].get<std::string>(), peer->Endpoint)) {
        peer->Flags |= WIREGUARD_PEER_HAS_ENDPOINT;
      }
      peer->TxBytes = p.value("tx_bytes", DWORD64{0});
      peer->RxBytes = p.value("rx_bytes", DWORD64{0});
      const auto handshake = p.value("last_handshake", DWORD64{0});
      // Seconds since 1970 become 100 ns steps since 1601: 1700000000 gives 133444736000000000.
      // Zero is passed on unchanged, as it would otherwise read as a handshake in 1970.
      peer->LastHandshake = handshake == 0 ? 0 : handshake * 10000000ull + kUnixEpochAsFileTime;
      peer->AllowedIPsCount = static_cast<DWORD>(p["allowed_ips"].size());
      auto* allowed = reinterpret_cast<WIREGUARD_ALLOWED_IP*>(cursor);
      for (const Json& text : p["allowed_ips"]) {
        const std::string value = text.get<std::string>();
        const auto slash = value.find('/');
        const auto ip = winsim::parse_ip(value.substr(0, slash));
        const auto cidr = slash == std::string::npos ? std::nullopt : parse_number(value.substr(slash + 1));
        if (ip && cidr) {
          std::memcpy(&allowed->Address, ip->bytes.data(), ip->v6 ? 16 : 4);
          allowed->AddressFamily = ip->v6 ? AF_INET6 : AF_INET;
          allowed->Cidr = static_cast<BYTE>(*cidr);
        }
        // Advances even past a text that did not parse, because AllowedIPsCount includes it; its
        // slot stays zeroed.
        ++allowed;
      }
      cursor += peer->AllowedIPsCount * sizeof(WIREGUARD_ALLOWED_IP);
    }
    *Bytes = static_cast<DWORD>(size);
    return {};
  });
}
