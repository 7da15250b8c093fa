/*
 * Turns the page's JSON `config` into a WireGuardConfig, and that into the request for the daemon.
 * decode_arg reads the outer record and hands each element of "peers" to read_peer; both address
 * their fields by position in the two tables below. The first value that does not read ends the
 * whole decoding with its error. Absent values stay empty optionals until wireguard_start_request
 * replaces them.
 */
#include "commands/wireguard_config.hpp"

#include <array>

#include "commands/record_reader.hpp"

namespace halvane::gui {
namespace {

// The position of an entry is the number that decode_arg passes to text, u32 and field, so
// reordering the table without changing those calls would read one key as another.
const std::array<RecordField, 6> kConfigFields{{
    {"private_key", {"privateKey", "private_key"}},
    {"address", {"address"}},
    {"dns", {"dns"}},
    {"mtu", {"mtu"}},
    {"listen_port", {"listenPort", "listen_port"}},
    {"peers", {"peers"}},
}};

// Positions count here too: read_peer takes 3 as the allowed addresses and 4 as the keepalive.
const std::array<RecordField, 5> kPeerFields{{
    {"public_key", {"publicKey", "public_key"}},
    {"preshared_key", {"presharedKey", "preshared_key"}},
    {"endpoint", {"endpoint"}},
    {"allowed_ips", {"allowedIps", "allowed_ips"}},
    {"persistent_keepalive", {"persistentKeepalive", "persistent_keepalive"}},
}};

constexpr std::string_view kTextOrList = "a string or array of strings";

// The result is a view into `text` and lives only as long as the caller's string. For " a b " the
// first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 and the inner blank stays.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The elements of an array of texts, or the error naming the first other element.
Result<std::vector<std::string>> text_list(const Json& value) {
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A null pointer means no value. A single text passes unchanged, neither split nor trimmed; the
// list ["a", "b"] becomes "a,b", and an empty list becomes a present but empty text.
Result<std::optional<std::string>> read_dns(const Json* value) {
  if (value == nullptr) return std::optional<std::string>();
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return std::unexpected(invalid_type(*value, kTextOrList));
  auto items = text_list(*value);
  if (!items) return std::unexpected(std::move(items.error()));
  std::string joined;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i > 0) joined += ',';
    joined += (*items)[i];
  }
  return joined;
}

// Only a single text is split and trimmed; the elements of an array are taken exactly as they are.
Result<std::optional<std::vector<std::string>>> read_allowed_ips(const Json* value) {
  if (value == nullptr) return std::optional<std::vector<std::string>>();
  if (value->is_array()) return text_list(*value);
  if (!value->is_string()) return std::unexpected(invalid_type(*value, kTextOrList));
  std::vector<std::string> pieces;
  std::string_view text = value->get_ref<const std::string&>();
  // Empty pieces are kept: "a, b," gives "a", "b" and "", and an empty text gives one empty piece.
  for (;;) {
    auto comma = text.find(',');
    pieces.emplace_back(trimmed(text.substr(0, comma)));
    // This must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut
    // off and the loop would never end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

Result<WireGuardPeerConfig> read_peer(const Json& value) {
  // Checked before the record is read, so that a text, a number or null in the list is reported
  // with this type name.
  if (!value.is_object() && !value.is_array())
    return std::unexpected(invalid_type(value, "struct WireGuardPeerConfig"));
  auto record = RecordReader::read(value, "WireGuardPeerConfig", kPeerFields);
  if (!record) return std::unexpected(std::move(record.error()));
  WireGuardPeerConfig peer;
  // Fields are read in table order and the first failure returns, so a peer with two bad values
  // reports the earlier one.
  auto public_key = record->text(0);
  if (!public_key) return std::unexpected(std::move(public_key.error()));
  auto preshared_key = record->text(1);
  if (!preshared_key) return std::unexpected(std::move(preshared_key.error()));
  auto endpoint = record->text(2);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  auto allowed_ips = read_allowed_ips(record->field(3));
  if (!allowed_ips) return std::unexpected(std::move(allowed_ips.error()));
  auto keepalive = record->u32(4);
  if (!keepalive) return std::unexpected(std::move(keepalive.error()));
  return WireGuardPeerConfig{std::move(*public_key), std::move(*preshared_key), std::move(*endpoint),
                             std::move(*allowed_ips), *keepalive};
}

}  // namespace

template <>
Result<WireGuardConfig> decode_arg<WireGuardConfig>(const Json& value) {
  auto record = RecordReader::read(value, "WireGuardConfig", kConfigFields);
  if (!record) return std::unexpected(std::move(record.error()));
  WireGuardConfig config;
  auto private_key = record->text(0);
  if (!private_key) return std::unexpected(std::move(private_key.error()));
  auto address = record->text(1);
  if (!address) return std::unexpected(std::move(address.error()));
  auto dns = read_dns(record->field(2));
  if (!dns) return std::unexpected(std::move(dns.error()));
  auto mtu = record->u32(3);
  if (!mtu) return std::unexpected(std::move(mtu.error()));
  auto listen_port = record->u32(4);
  if (!listen_port) return std::unexpected(std::move(listen_port.error()));
  // Assigns the whole struct with an empty peer list, so it has to stay ahead of the loop that
  // appends the peers.
  config = WireGuardConfig{std::move(*private_key), std::move(*address), std::move(*dns), *mtu, *listen_port, {}};
  if (const Json* peers = record->field(5)) {
    if (!peers->is_array()) return std::unexpected(invalid_type(*peers, "a sequence"));
    for (const Json& item : *peers) {
      auto peer = read_peer(item);
      // One bad peer refuses the entire config; it is not left out.
      if (!peer) return std::unexpected(std::move(peer.error()));
      config.peers.push_back(std::move(*peer));
    }
  }
  return config;
}

// From here on an absent value and an explicit empty one look the same: a missing mtu and an mtu
// of 0 both become 0.
proto::WireguardStartRequest wireguard_start_request(const WireGuardConfig& config) {
  proto::WireguardStartRequest request;
  request.private_key = config.private_key.value_or("");
  request.address = config.address.value_or("");
  request.listen_port = config.listen_port.value_or(0);
  request.mtu = config.mtu.value_or(0);
  request.dns = config.dns.value_or("");
  for (const WireGuardPeerConfig& peer : config.peers) {
    request.peers.push_back(proto::WireguardPeer{
        .public_key = peer.public_key.value_or(""),
        .preshared_key = peer.preshared_key.value_or(""),
        .endpoint = peer.endpoint.value_or(""),
        .allowed_ips = peer.allowed_ips.value_or(std::vector<std::string>{}),
        .persistent_keepalive = peer.persistent_keepalive.value_or(0),
    });
  }
  return request;
}

}  // namespace halvane::gui
