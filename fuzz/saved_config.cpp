// The encrypted start configuration: any file content under a fixed key is
// refused or decrypted, the decrypted text goes through the record reader, and
// what the reader accepts is written and read back unchanged. The first byte
// picks whether the input is the file or the plaintext sealed with the key.

#include <array>

#include "crypto/aes.hpp"
#include "crypto/saved_config.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace halvane;

constexpr std::array<std::uint8_t, 32> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void read_record(std::string_view text) {
  auto config = daemon::parse_openvpn_config(text);
  if (!config) return;
  auto again = daemon::parse_openvpn_config(json::dump_compact(daemon::openvpn_config_json(*config)));
  fuzz::require(again.has_value(), "a written record reads back");
  fuzz::require(*again == *config, "a written record keeps its fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::text(data + 1, size - 1);
  if (data[0] & 1) {
    auto sealed = daemon::encrypt_config(kKey, input);
    fuzz::require(sealed.has_value(), "encryption succeeds");
    fuzz::require(sealed->size() == input.size() + daemon::kConfigNonceSize + daemon::kConfigTagSize,
                  "a sealed file is nonce, text and tag");
    auto opened = daemon::decrypt_config(kKey, *sealed);
    fuzz::require(opened.has_value() && *opened == input, "a sealed text opens unchanged");
    read_record(*opened);
    return 0;
  }
  auto opened = daemon::decrypt_config(kKey, input);
  if (opened) read_record(*opened);
  read_record(input);
  return 0;
}
