// Opening, creating, reading and closing adapters through the driver library.

#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "base/utf16.hpp"
#include "daemon/wireguard_api/nt/driver.hpp"
#include "daemon/wireguard_api/nt/nt.hpp"
#include "windows.h"

namespace halvane::wireguard_api {

// Takes over the handle: this object closes it. The shared library reference keeps the module
// loaded for as long as the handle may still need CloseAdapter.
Adapter::Adapter(std::shared_ptr<DriverLibrary> library, WIREGUARD_ADAPTER* handle)
    : library_(std::move(library)), handle_(handle) {}

// Nulling the source's handle keeps its destructor from closing the adapter a second time.
Adapter::Adapter(Adapter&& other) noexcept
    : library_(std::move(other.library_)), handle_(std::exchange(other.handle_, nullptr)) {}

// The handle held so far moves into `old`, which closes it at the end of the block through the
// library that it came from. The self-assignment check keeps an adapter from closing its own live
// handle.
Adapter& Adapter::operator=(Adapter&& other) noexcept {
  if (this != &other) {
    Adapter old(std::move(*this));
    library_ = std::move(other.library_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// Members are destroyed after this body, so the library is still loaded during the close. A
// moved-from adapter has a null handle and closes nothing.
Adapter::~Adapter() {
  if (handle_ != nullptr && library_) library_->CloseAdapter(handle_);
}

namespace nt {
namespace {

constexpr const char* kDriverLogTarget = "wireguard_nt";
constexpr std::size_t kMaxNameUnits = 256;  // with the terminating NUL

// Runs when the driver library reports a message. A null message is logged as empty text, and a
// level outside the three known ones goes out as an error with its number, so nothing is dropped.
VOID CALLBACK driver_log(int level, DWORD64 /*timestamp*/, LPCWSTR message) {
  const std::string text = message != nullptr ? utf16::to_utf8(message) : std::string();
  switch (level) {
    case kLogInfo:
      log::info(kDriverLogTarget, "wireguard: {}", text);
      break;
    case kLogWarn:
      log::warn(kDriverLogTarget, "wireguard: {}", text);
      break;
    case kLogErr:
      log::error(kDriverLogTarget, "wireguard: {}", text);
      break;
    default:
      log::error(kDriverLogTarget, "wireguard: {} (with invalid log level {})", text, level);
  }
}

// The name as a NUL-terminated UTF-16 string of at most 256 units.
InterfaceResult<utf16::String> wide_name(const std::string& name) {
  // The driver gets the name through c_str(), so an embedded NUL would silently shorten it to a
  // different adapter name.
  if (name.find('\0') != std::string::npos) {
    return interface_error(InterfaceErrorKind::WireguardNt,
                           "invalid string: nul byte found in provided data");
  }
  utf16::String wide = utf16::from_utf8(name);
  // The limit counts UTF-16 units, not UTF-8 bytes or characters: 255 units plus the NUL fit, 256
  // units fail. A character outside the basic plane takes two.
  if (wide.size() + 1 > kMaxNameUnits) {
    return interface_error(InterfaceErrorKind::WireguardNt,
                           "name too large (max " + std::to_string(kMaxNameUnits) + ")");
  }
  return wide;
}

InterfaceError driver_failure(DWORD code) {
  return InterfaceError{InterfaceErrorKind::WireguardNt, Error(system_error_text(code))};
}

// Opens the adapter by name under the library lock; nullopt when it does not exist.
std::optional<Adapter> open_existing(const std::string& name) {
  // A name the driver could not accept is treated like an adapter that does not exist. A library
  // that cannot be loaded still throws LibraryUnusable from slot.library() below.
  auto wide = wide_name(name);
  if (!wide) return std::nullopt;
  DriverSlot& slot = wireguard_dll();
  std::shared_ptr<DriverLibrary> library = slot.library();
  std::lock_guard lock(slot.lock());
  WIREGUARD_ADAPTER* handle = library->OpenAdapter(wide->c_str());
  if (handle == nullptr) return std::nullopt;
  return Adapter(std::move(library), handle);
}

// `offset` counts bytes, not elements. Nothing is checked here: the caller must first make sure
// that a whole T lies between the offset and the end of the data. The 64-bit elements give the
// buffer its 8-byte alignment.
template <class T>
const T* record_at(const std::vector<std::uint64_t>& buffer, std::size_t offset) {
  return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(buffer.data()) + offset);
}

// Address bytes are copied in network order, without swapping. Any family but AF_INET6 is read as
// IPv4, so callers check the family first.
Address address_of(const SOCKADDR_INET& socket_address) {
  Address address;
  address.v6 = socket_address.si_family == AF_INET6;
  if (address.v6) {
    std::memcpy(address.bytes.data(), &socket_address.Ipv6.sin6_addr, 16);
  } else {
    std::memcpy(address.bytes.data(), &socket_address.Ipv4.sin_addr, 4);
  }
  return address;
}

// Swaps the two bytes: port 51820 is 0xCA6C and arrives on a little-endian machine as 0x6CCA.
std::uint16_t from_network_order(std::uint16_t value) {
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// Asks twice: the first call, without a buffer, must fail with ERROR_MORE_DATA and leaves the
// needed size in `bytes`; the second fills the buffer. The records are then walked in sequence:
// the interface, then each peer followed directly by its allowed IPs.
InterfaceResult<Interface> read_adapter(const Adapter& adapter) {
  DriverLibrary& library = adapter.library();
  DWORD bytes = 0;
  if (library.GetConfiguration(adapter.handle(), nullptr, &bytes) != FALSE) {
    return interface_error(InterfaceErrorKind::WireguardNt,
                           "WireGuardGetConfiguration unexpectedly succeeded for zero-size query");
  }
  if (const DWORD error = GetLastError(); error != ERROR_MORE_DATA)
    return std::unexpected(driver_failure(error));
  // Rounds up to whole 64-bit words, so 81 bytes take 11 words.
  std::vector<std::uint64_t> buffer((bytes + 7) / 8);
  if (library.GetConfiguration(adapter.handle(), reinterpret_cast<InterfaceRecord*>(buffer.data()), &bytes) ==
      FALSE) {
    return std::unexpected(driver_failure(GetLastError()));
  }
  const std::size_t size = bytes;
  if (size < sizeof(InterfaceRecord)) return std::unexpected(driver_failure(ERROR_INVALID_DATA));
  const auto* record = record_at<InterfaceRecord>(buffer, 0);
  Interface result;
  result.listen_port = record->ListenPort;
  Key private_key;
  std::memcpy(private_key.bytes.data(), record->PrivateKey, kKeyLength);
  result.private_key = private_key;
  std::size_t offset = sizeof(InterfaceRecord);
  for (DWORD p = 0; p < record->PeersCount; ++p) {
    // `offset` never passes `size`, because each advance is checked beforehand; otherwise this
    // unsigned subtraction would wrap to a huge number and let the read run off the buffer.
    if (size - offset < sizeof(PeerRecord)) return std::unexpected(driver_failure(ERROR_INVALID_DATA));
    const auto* peer_record = record_at<PeerRecord>(buffer, offset);
    offset += sizeof(PeerRecord);
    // Dividing the remaining space avoids the overflow that multiplying a large count could cause.
    // Once this passes, the inner loop needs no check of its own.
    if ((size - offset) / sizeof(AllowedIpRecord) < peer_record->AllowedIPsCount) {
      return std::unexpected(driver_failure(ERROR_INVALID_DATA));
    }
    Peer peer;
    std::memcpy(peer.public_key.bytes.data(), peer_record->PublicKey, kKeyLength);
    Key preshared;
    std::memcpy(preshared.bytes.data(), peer_record->PresharedKey, kKeyLength);
    peer.preshared_key = preshared;
    peer.persistent_keepalive = peer_record->PersistentKeepalive;
    // An endpoint of neither family means the peer has none, and the field stays empty.
    const ADDRESS_FAMILY family = peer_record->Endpoint.si_family;
    if (family == AF_INET || family == AF_INET6) {
      peer.endpoint = Endpoint{address_of(peer_record->Endpoint),
                               from_network_order(family == AF_INET6 ? peer_record->Endpoint.Ipv6.sin6_port
                                                                     : peer_record->Endpoint.Ipv4.sin_port)};
    }
    peer.tx_bytes = peer_record->TxBytes;
    peer.rx_bytes = peer_record->RxBytes;
    peer.last_handshake = peer_record->LastHandshake;
    for (DWORD i = 0; i < peer_record->AllowedIPsCount; ++i) {
      const auto* allowed = record_at<AllowedIpRecord>(buffer, offset);
      offset += sizeof(AllowedIpRecord);
      AllowedIp ip;
      ip.address.v6 = allowed->AddressFamily == AF_INET6;
      std::memcpy(ip.address.bytes.data(), &allowed->Address, ip.address.v6 ? 16 : 4);
      ip.cidr = allowed->Cidr;
      peer.allowed_ips.push_back(ip);
    }
    result.peers.push_back(std::move(peer));
  }
  return result;
}

}  // namespace

// Throws LibraryUnusable when the library cannot be loaded or no random GUID can be made; a bad
// name or a refused creation comes back as an error value. The returned WGApi owns the adapter
// handle.
InterfaceResult<WGApi> open_or_create(const std::string& name) {
  log::debug(kLogTarget, "Opening/creating interface {}", name);
  DriverSlot& slot = wireguard_dll();
  std::shared_ptr<DriverLibrary> library = slot.library();
  auto wide = wide_name(name);
  if (!wide) return std::unexpected(wide.error());
  WIREGUARD_ADAPTER* handle = nullptr;
  {
    // One lock covers both the open and the creation, so two threads asking for the same name
    // cannot both find it absent and both create it.
    std::lock_guard lock(slot.lock());
    static std::once_flag logger_registered;
    // Registered once per process and before the open, so that messages from the open or creation
    // already reach the log.
    std::call_once(logger_registered, [&library] { library->SetLogger(driver_log); });
    handle = library->OpenAdapter(wide->c_str());
    if (handle != nullptr) {
      log::debug(kLogTarget, "Found existing adapter {}", name);
    } else {
      log::debug(kLogTarget, "Adapter {} does not exist, creating", name);
      GUID guid{};
      if (RAND_bytes(reinterpret_cast<unsigned char*>(&guid), sizeof(guid)) != 1) {
        throw LibraryUnusable("Failed to generate random bytes for guid");
      }
      handle = library->CreateAdapter(wide->c_str(), wide->c_str(), &guid);
      if (handle == nullptr) return std::unexpected(driver_failure(GetLastError()));
    }
  }
  log::info(kLogTarget, "Opened/created interface {}", name);
  return WGApi{name, Adapter(std::move(library), handle)};
}

// Uses the handle in `api` if there is one. Otherwise it opens a temporary one, which closes on
// return; `api` itself is left without a handle.
InterfaceResult<Interface> read(WGApi& api) {
  log::debug(kLogTarget, "Reading host info for interface {}", api.name);
  if (api.adapter) return read_adapter(*api.adapter);
  log::debug(kLogTarget, "No adapter handle, trying to open existing adapter {}", api.name);
  std::optional<Adapter> adapter = open_existing(api.name);
  if (!adapter) return interface_error(InterfaceErrorKind::AdapterNotFound, "Adapter not found: " + api.name);
  return read_adapter(*adapter);
}

void close(WGApi& api) {
  log::debug(kLogTarget, "Removing interface {}", api.name);
  if (!api.adapter) api.adapter = open_existing(api.name);
  // Emptying the optional runs ~Adapter, which closes the driver handle. If no adapter was found
  // there is nothing to close, and the call still ends normally.
  api.adapter.reset();
  log::info(kLogTarget, "Interface {} removed successfully", api.name);
}

}  // namespace nt
}  // namespace halvane::wireguard_api
