// Web Push messages ("aesgcm"): the "crypto-key" and "encryption" header texts and the sealed
// record. The input's first byte chooses: the input's lines as the two headers and the payload,
// refused or opened without fault; or the rest as a record that a sender seals for our keys, which
// opens to its content exactly when its padding is well formed.

#include "fuzz/check.hpp"
#include "push/web_push_crypto.hpp"
#include "testing/support/web_push_sender.hpp"

namespace {

using namespace halvane;

const gui::push::PushKeys& keys() {
  static const gui::push::PushKeys kKeys = *gui::push::generate_push_keys();
  return kKeys;
}

// The record's content when its padding is a length and that many zero bytes.
std::optional<std::string_view> content_of(std::string_view record) {
  if (record.size() < 2) return std::nullopt;
  const std::size_t padding = (static_cast<unsigned char>(record[0]) << 8) | static_cast<unsigned char>(record[1]);
  if (record.size() < 2 + padding) return std::nullopt;
  for (std::size_t i = 2; i < 2 + padding; ++i) {
    if (record[i] != '\0') return std::nullopt;
  }
  return record.substr(2 + padding);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzz::text(data + 1, size - 1);
  if (data[0] & 1) {
    if (input.size() > 4096) return 0;
    auto sealed = testing::seal_web_push(keys().public_key, keys().auth_secret, input);
    auto opened = gui::push::decrypt_web_push(keys(), sealed.crypto_key, sealed.encryption, sealed.raw_data);
    const auto content = content_of(input);
    fuzz::require(opened.has_value() == content.has_value(), "a sealed record opens exactly when well padded");
    if (opened) fuzz::require(*opened == *content, "a sealed record opens to its content");
    return 0;
  }
  const auto first = input.find('\n');
  const auto second = first == std::string_view::npos ? first : input.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view crypto_key = input.substr(0, first);
  const std::string_view encryption = input.substr(first + 1, second - first - 1);
  (void)gui::push::decrypt_web_push(keys(), crypto_key, encryption, input.substr(second + 1));
  return 0;
}
