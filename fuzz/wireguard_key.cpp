// The WireGuard key decoder: hex and Base64. A key that parses shows the same
// key in both forms, and Base64 that decodes encodes back to the same text.

#include "daemon/wireguard_api/key.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const std::string_view text = fuzz::text(data, size);
  if (auto key = wireguard_api::parse_key(text)) {
    const std::string base64 = key->to_base64();
    const std::string hex = key->to_hex();
    fuzz::require(base64.size() == 44 && hex.size() == 64, "key texts have their lengths");
    fuzz::require(wireguard_api::parse_key(base64) == *key, "the Base64 form reads back");
    fuzz::require(wireguard_api::parse_key(hex) == *key, "the hex form reads back");
  } else {
    fuzz::require(!key.error().text().empty(), "a refusal has a text");
  }
  if (auto bytes = wireguard_api::decode_base64(text)) {
    fuzz::require(wireguard_api::encode_base64(*bytes) == text, "decoded Base64 is canonical");
  }
  return 0;
}
