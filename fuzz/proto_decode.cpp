// The control-message decoder: any bytes as any request or response message.
// A message that decodes must encode to a form that decodes to the same
// message, of the length encoded_len announces.

#include "fuzz/check.hpp"
#include "proto/codec.hpp"
#include "proto/messages.hpp"

namespace {

using namespace halvane;

template <class M>
void decode_as(std::string_view bytes) {
  auto message = proto::decode<M>(bytes);
  if (!message) {
    fuzz::require(!message.error().to_string().empty(), "a decode error has a text");
    return;
  }
  const std::string encoded = proto::encode(*message);
  fuzz::require(encoded.size() == proto::encoded_len(*message), "encoded_len matches the encoding");
  auto again = proto::decode<M>(encoded);
  fuzz::require(again.has_value(), "an encoded message decodes");
  fuzz::require(*again == *message, "decode(encode(m)) == m");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = fuzz::text(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0: decode_as<proto::EmptyRequest>(bytes); break;
    case 1: decode_as<proto::OpenVpnStartRequest>(bytes); break;
    case 2: decode_as<proto::OpenVpnStartFromFileRequest>(bytes); break;
    case 3: decode_as<proto::WireguardStartRequest>(bytes); break;
    case 4: decode_as<proto::KillSwitchEnableRequest>(bytes); break;
    case 5: decode_as<proto::ShadowsocksStartRequest>(bytes); break;
    case 6: decode_as<proto::CliModeConfig>(bytes); break;
    default: decode_as<proto::Response>(bytes); break;
  }
  return 0;
}
