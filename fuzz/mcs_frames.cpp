// The push service's byte stream: frames taken one after another as the bytes arrive (in two
// reads, split where the input's first byte says), and the payloads of login answers and data
// messages decoded. A frame takes exactly its own bytes; a part of one waits for the rest.

#include "fuzz/check.hpp"
#include "push/mcs_messages.hpp"

namespace {

using namespace halvane::gui::push;

void decode(const McsFrame& frame) {
  if (frame.tag == kLoginResponseTag) (void)check_login_response(frame.payload);
  if (frame.tag != kDataMessageTag) return;
  if (auto message = decode_data_message(frame.payload)) {
    (void)message->app_value("crypto-key");
    (void)message->app_value("encryption");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvane::fuzz::require;
  if (size == 0) return 0;
  const std::string_view stream = halvane::fuzz::text(data + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(data[0], stream.size());
  std::string buffer(stream.substr(0, split));
  std::size_t consumed = 0;
  bool refused = false;
  for (int read = 0; read < 2 && !refused; ++read) {
    if (read == 1) buffer.append(stream.substr(split));
    while (true) {
      const std::size_t before = buffer.size();
      auto frame = take_frame(buffer);
      if (!frame || !*frame) {
        refused = !frame;
        require(buffer.size() == before, "a refused or partial frame stays in the buffer");
        break;
      }
      const std::size_t taken = before - buffer.size();
      consumed += taken;
      require((*frame)->payload.size() <= kMaxFramePayload, "a frame is at most 1 MiB");
      // The shortest length form; the service may have used a longer one.
      require(halvane::gui::push::frame((*frame)->tag, (*frame)->payload).size() <= taken,
              "a frame takes the bytes it was written in");
      decode(**frame);
    }
  }
  if (!refused) require(consumed + buffer.size() == stream.size(), "every byte is in a frame or waits for the rest");
  return 0;
}
