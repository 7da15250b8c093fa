// The control messages' wire form: golden bytes, the decode-error table, and
// round trips against libprotobuf's code generated from the same .proto.

#include "proto/codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "pelorine.pb.h"

namespace halvane::proto {
namespace {

using namespace std::string_literals;

// Success returns "<decoded>", so input that should fail but decodes shows up as a plain text
// mismatch in the error table.
template <class M>
std::string decode_error(const std::string& bytes) {
  auto decoded = decode<M>(bytes);
  if (decoded) return "<decoded>";
  return decoded.error().to_string();
}

// Builds input without the codec's own writer, which is local to its source, so malformed
// sequences can be put together by hand.
std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// The wire type is a plain int, which lets tests build the invalid types 6 and 7 as well as lone
// start and end group keys.
std::string key(std::uint32_t number, int wire_type) {
  return varint((std::uint64_t{number} << 3) | wire_type);
}
// Also used to wrap sub-messages, which share wire type 2 with text: text_field(7, text_field(1,
// "p1")) is a peer holding a public key.
std::string text_field(std::uint32_t number, const std::string& text) {
  return key(number, 2) + varint(text.size()) + text;
}

TEST(ProtoCodec, EncodesResponsesAsTheGoldenBytes) {
  // The first 0x0a is the key, field 1 with wire type 2, or (1 << 3) | 2 = 10. The second is the
  // text's length, which also happens to be 10.
  EXPECT_EQ(encode(Response{.command = "system-pid"}), "\x0a\x0asystem-pid"s);
  EXPECT_EQ(encode(Response{.command = "system-pid", .success = true}), "\x0a\x0asystem-pid\x10\x01"s);
  // The literal is split after "\x01" because a hex escape takes in every hex digit that follows,
  // and "c" is one.
  EXPECT_EQ(encode(Response{.command = "c", .success = true, .payload = "{}", .error = true, .message = "m"}),
            "\x0a\x01"
            "c"
            "\x10\x01"
            "\x1a\x02{}"
            "\x20\x01"
            "\x2a\x01m"s);
  EXPECT_EQ(encode(Response{}), "");
  EXPECT_EQ(decode<Response>(""), Response{});
  // 200 needs eight bits, so the length prefix takes two bytes: one for the key, two for the
  // length and 200 of text.
  EXPECT_EQ(encoded_len(Response{.command = std::string(200, 'x')}), 1u + 2u + 200u);
}

TEST(ProtoCodec, LeavesDefaultsOutButWritesAPresentEmptySubMessage) {
  // Zero listen_port and mtu are given explicitly yet leave no bytes, since a plain number has no
  // presence of its own.
  EXPECT_EQ(encode(WireguardStartRequest{.interface_name = "wg0", .listen_port = 0, .mtu = 0}),
            "\x0a\x03wg0"s);
  // 0x3a is field 7 with wire type 2, followed by a zero length. The s suffix matters: without it
  // the literal would end at the zero byte.
  EXPECT_EQ(encode(OpenVpnStartRequest{.cli_mode = CliModeConfig{}}), "\x3a\x00"s);
  EXPECT_EQ(encode(OpenVpnStartRequest{}), "");
  // 1420 is 11 * 128 + 12, so the low group goes out as 0x0c with the continuation bit, 0x8c, and
  // then 0x0b.
  EXPECT_EQ(encode(WireguardStartRequest{.mtu = 1420}), "\x28\x8c\x0b"s);
  // Repeated texts keep their order, their duplicates and the empty entry, which is written as a
  // key and a zero length.
  EXPECT_EQ(encode(KillSwitchEnableRequest{.extra_api_domains = {"a", "a", ""}}),
            "\x12\x01"
            "a"
            "\x12\x01"
            "a"
            "\x12\x00"s);
}

TEST(ProtoCodec, DecodesWhatProto3PeersMaySend) {
  // Three occurrences of field 7 must give three peers; the middle one has zero length and becomes
  // a peer with all defaults.
  const auto peers = decode<WireguardStartRequest>(text_field(7, text_field(1, "p1")) + text_field(7, "") +
                                                   text_field(7, text_field(3, "e3")));
  ASSERT_TRUE(peers) << peers.error().to_string();
  ASSERT_EQ(peers->peers.size(), 3u);
  EXPECT_EQ(peers->peers[0].public_key, "p1");
  EXPECT_EQ(peers->peers[1], WireguardPeer{});
  EXPECT_EQ(peers->peers[2].endpoint, "e3");
  EXPECT_EQ(peers->listen_port, 0u);
  EXPECT_EQ(peers->mtu, 0u);

  // A zero-length cli_mode must come back as present, not as an empty optional.
  const auto empty_cli = decode<OpenVpnStartRequest>("\x3a\x00"s);
  ASSERT_TRUE(empty_cli);
  EXPECT_EQ(empty_cli->cli_mode, CliModeConfig{});

  // Later scalars win, args append, across repeated occurrences of cli_mode.
  const auto merged = decode<WireguardStartRequest>(
      text_field(9, key(1, 0) + varint(1) + text_field(2, "a") + text_field(3, "x") + key(4, 0) + varint(7)) +
      text_field(9, text_field(2, "b") + text_field(3, "y")));
  ASSERT_TRUE(merged);
  // The second occurrence carries neither enabled nor max_retries, so true and 7 survive from the
  // first.
  EXPECT_EQ(merged->cli_mode,
            (CliModeConfig{.enabled = true, .executable = "b", .args = {"x", "y"}, .max_retries = 7}));

  // The port is sent as a 33-bit varint, and the decoder keeps its low 32 bits, which are 5.
  const auto scalars = decode<WireguardStartRequest>(text_field(1, "first") + text_field(1, "second") +
                                                     key(4, 0) + varint(0x1'0000'0005ull));
  ASSERT_TRUE(scalars);
  EXPECT_EQ(scalars->interface_name, "second");
  EXPECT_EQ(scalars->listen_port, 5u);

  // Any nonzero varint reads as true, here 2, and the repeated domain is not merged into one.
  const auto flag =
      decode<KillSwitchEnableRequest>(key(1, 0) + varint(2) + text_field(2, "d") + text_field(2, "d"));
  ASSERT_TRUE(flag);
  EXPECT_TRUE(flag->allow_lan);
  EXPECT_EQ(flag->extra_api_domains, (std::vector<std::string>{"d", "d"}));

  // A ten-byte varint whose last byte is 1 is the largest valid one.
  const auto largest = decode<WireguardStartRequest>(key(5, 0) + "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->mtu, 0xFFFFFFFFu);
}

// Unknown fields of every valid wire type, a group holding fields of its own included.
const std::string kEveryUnknownField = key(1, 0) + varint(300) + key(2, 1) + "12345678" +
                                       text_field(3, "skip") + key(4, 3) + key(1, 0) + varint(1) +
                                       text_field(2, "in") + key(4, 4) + key(5, 5) + "1234";

TEST(ProtoCodec, SkipsUnknownFieldsOfEveryWireTypeAtEveryLevel) {
  EXPECT_TRUE(decode<EmptyRequest>(kEveryUnknownField));
  // The added zero byte is read as the next key, which shows that skipping stopped exactly at the
  // end of the last unknown field.
  EXPECT_EQ(decode_error<EmptyRequest>(kEveryUnknownField + "\x00"s),
            "failed to decode Protobuf message: invalid tag value: 0");

  // Inside the peer these come before the known key, so "pk" is found only if both were skipped by
  // the right length. Field numbers from 16 up also need a key of two bytes.
  const std::string unknown_high = key(60, 0) + varint(1) + key(61, 2) + varint(0);
  const auto peer = decode<WireguardStartRequest>(text_field(7, unknown_high + text_field(1, "pk")) +
                                                  text_field(9, unknown_high) + unknown_high);
  ASSERT_TRUE(peer) << peer.error().to_string();
  EXPECT_EQ(peer->peers.at(0).public_key, "pk");
  // A cli_mode holding nothing but unknown fields is still present, with its defaults.
  EXPECT_EQ(peer->cli_mode, CliModeConfig{});
}

// Groups of an unknown field, each inside the one before.
std::string nested_groups(int depth) {
  std::string bytes;
  // All start keys come first, then as many end keys. Sharing number 15 lets every end key close
  // the innermost open group.
  for (int i = 0; i < depth; ++i) bytes += key(15, 3);
  for (int i = 0; i < depth; ++i) bytes += key(15, 4);
  return bytes;
}

// Expected texts list the path from the innermost field outward. Where the failing field is
// unknown, only the known fields around it are named, so a failure among unknown top-level fields
// has no path at all.
TEST(ProtoCodec, DecodeErrorsNameTheirFieldPathAndCause) {
  const std::string prefix = "failed to decode Protobuf message: ";
  const std::string not_utf8 = "invalid string value: data is not UTF-8 encoded";
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  // Some neighbouring cases differ only in which limit is hit. The peer declared as 2 bytes holds
  // a 5-byte field that the buffer does contain, so it exceeds its length, while the peer declared
  // as 9 bytes underflows the buffer at once. The eleven-byte varint already fails at its tenth
  // byte, 0xff, which is above 1. A group that is never closed ends as "invalid varint", because
  // the next key is read from an empty buffer.
  const Case cases[] = {
      {"field number 0", decode_error<EmptyRequest>("\x00"s), prefix + "invalid tag value: 0"},
      {"wire type 6", decode_error<EmptyRequest>(key(1, 6)), prefix + "invalid wire type value: 6"},
      {"wire type 7", decode_error<KillSwitchEnableRequest>(key(1, 7)),
       prefix + "invalid wire type value: 7"},
      {"key above 32 bits", decode_error<EmptyRequest>(varint(0x1'0000'0000ull)),
       prefix + "invalid key value: 4294967296"},
      {"bool sent length-delimited", decode_error<KillSwitchEnableRequest>(text_field(1, "")),
       prefix + "KillSwitchEnableRequest.allow_lan: invalid wire type: LengthDelimited (expected Varint)"},
      {"uint32 sent as text", decode_error<WireguardStartRequest>(text_field(4, "51820")),
       prefix + "WireguardStartRequest.listen_port: invalid wire type: LengthDelimited (expected Varint)"},
      {"text sent as fixed32", decode_error<OpenVpnStartFromFileRequest>(key(1, 5) + "1234"),
       prefix + "OpenVpnStartFromFileRequest.resource_path: invalid wire type: ThirtyTwoBit (expected "
                "LengthDelimited)"},
      {"known field as end group", decode_error<KillSwitchEnableRequest>(key(1, 4)),
       prefix + "KillSwitchEnableRequest.allow_lan: invalid wire type: EndGroup (expected Varint)"},
      {"peer key not UTF-8", decode_error<WireguardStartRequest>(text_field(7, text_field(1, "\xff"))),
       prefix + "WireguardPeer.public_key: WireguardStartRequest.peers: " + not_utf8},
      {"cli executable not UTF-8",
       decode_error<OpenVpnStartRequest>(text_field(7, text_field(2, "\xc0\x80"))),
       prefix + "CliModeConfig.executable: OpenVpnStartRequest.cli_mode: " + not_utf8},
      {"surrogate in a domain", decode_error<KillSwitchEnableRequest>(text_field(2, "\xed\xa0\x80")),
       prefix + "KillSwitchEnableRequest.extra_api_domains: " + not_utf8},
      {"unknown field in a peer past the buffer",
       decode_error<WireguardStartRequest>(text_field(7, key(6, 2) + varint(5))),
       prefix + "WireguardStartRequest.peers: buffer underflow"},
      {"peer field past the peer",
       decode_error<WireguardStartRequest>(key(7, 2) + varint(2) + text_field(1, "abc")),
       prefix + "WireguardStartRequest.peers: delimited length exceeded"},
      {"peer longer than the buffer", decode_error<WireguardStartRequest>(key(7, 2) + varint(9) + "ab"),
       prefix + "WireguardStartRequest.peers: buffer underflow"},
      {"text longer than the buffer", decode_error<OpenVpnStartFromFileRequest>(key(1, 2) + varint(4) + "ab"),
       prefix + "OpenVpnStartFromFileRequest.resource_path: buffer underflow"},
      {"unknown text past the buffer", decode_error<EmptyRequest>(key(1, 2) + varint(5) + "a"),
       prefix + "buffer underflow"},
      {"fixed64 cut off", decode_error<EmptyRequest>(key(1, 1) + "1234567"), prefix + "buffer underflow"},
      {"fixed32 cut off", decode_error<EmptyRequest>(key(1, 5) + "123"), prefix + "buffer underflow"},
      {"varint cut off", decode_error<KillSwitchEnableRequest>(key(1, 0) + "\x80"),
       prefix + "KillSwitchEnableRequest.allow_lan: invalid varint"},
      {"key cut off", decode_error<EmptyRequest>("\x80"s), prefix + "invalid varint"},
      {"eleven-byte varint", decode_error<EmptyRequest>(key(1, 0) + std::string(10, '\xff') + "\x01"),
       prefix + "invalid varint"},
      {"tenth varint byte above 1",
       decode_error<WireguardStartRequest>(key(5, 0) + std::string(9, '\xff') + "\x02"),
       prefix + "WireguardStartRequest.mtu: invalid varint"},
      {"end group without a group", decode_error<EmptyRequest>(key(3, 4)),
       prefix + "unexpected end group tag"},
      {"end group of another field", decode_error<EmptyRequest>(key(3, 3) + key(4, 4)),
       prefix + "unexpected end group tag"},
      {"group never closed", decode_error<EmptyRequest>(key(3, 3)), prefix + "invalid varint"},
      {"bad group inside a peer", decode_error<WireguardStartRequest>(text_field(7, key(9, 3) + key(8, 4))),
       prefix + "WireguardStartRequest.peers: unexpected end group tag"},
      {"groups nested 101 deep", decode_error<EmptyRequest>(nested_groups(101)),
       prefix + "recursion limit reached"},
      {"groups nested 100 deep inside a peer",
       decode_error<WireguardStartRequest>(text_field(7, nested_groups(100))),
       prefix + "WireguardStartRequest.peers: recursion limit reached"},
  };
  // EXPECT rather than ASSERT, so one mismatch does not hide the cases after it; the name says
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;

  // The deepest nesting that still decodes, one level short of the two failing cases above. The
  // peer takes one of the 100 levels, which leaves 99 for groups.
  EXPECT_TRUE(decode<EmptyRequest>(nested_groups(100)));
  EXPECT_TRUE(decode<WireguardStartRequest>(text_field(7, nested_groups(99))));
}

// ---- round trips against libprotobuf ----

using AnyMessage = std::variant<Response, EmptyRequest, OpenVpnStartRequest, OpenVpnStartFromFileRequest,
                                WireguardStartRequest, KillSwitchEnableRequest, ShadowsocksStartRequest>;

// Left without a definition, so a message type put into AnyMessage without its own specialization
// fails to compile instead of going untested.
template <class M>
struct Reference;
template <>
struct Reference<Response> {
  using type = pelorine::Response;
};
template <>
struct Reference<EmptyRequest> {
  using type = pelorine::EmptyRequest;
};
template <>
struct Reference<OpenVpnStartRequest> {
  using type = pelorine::OpenVpnStartRequest;
};
template <>
struct Reference<OpenVpnStartFromFileRequest> {
  using type = pelorine::OpenVpnStartFromFileRequest;
};
template <>
struct Reference<WireguardStartRequest> {
  using type = pelorine::WireguardStartRequest;
};
template <>
struct Reference<KillSwitchEnableRequest> {
  using type = pelorine::KillSwitchEnableRequest;
};
template <>
struct Reference<ShadowsocksStartRequest> {
  using type = pelorine::ShadowsocksStartRequest;
};

// Chosen for the edges of each field type: an empty entry between two others in args, and the
// largest 32-bit number, whose varint takes five bytes.
const CliModeConfig kCli{.enabled = true,
                         .executable = "C:\\Program Files\\Halvane\\halvane-cli.exe",
                         .args = {"connect", "", "--fast"},
                         .max_retries = 4,
                         .cooldown_seconds = 0xFFFFFFFF};

// Must stay below kCli, because entries copy it and namespace-scope objects of one source are
// initialized in order. The 70000-byte payload needs a three-byte length, and the message next to
// it carries text outside ASCII. Present but empty sub-messages and repeated empty strings are
// here because an encoder could easily drop them.
const AnyMessage kMessages[] = {
    Response{},
    Response{.command = "system-pong", .success = true, .payload = R"({"count":1,"pong":true})"},
    Response{.command = "openvpn-error", .error = true, .message = "config_path too long (max 4096 chars)"},
    Response{.command = "x", .payload = std::string(70000, 'p'), .message = "ünïcødé ✓"},
    EmptyRequest{},
    OpenVpnStartRequest{.resource_path = "C:\\r",
                        .config_path = "C:\\c.ovpn",
                        .auth_user_pass = "C:\\a",
                        .status_path = "s",
                        .log_path = "l",
                        .file_hash = std::string(64, 'a')},
    OpenVpnStartRequest{.config_path = "c", .cli_mode = CliModeConfig{}},
    OpenVpnStartRequest{.cli_mode = kCli},
    OpenVpnStartFromFileRequest{.resource_path = "/data/halvane"},
    WireguardStartRequest{},
    WireguardStartRequest{.interface_name = "wg0",
                          .private_key = std::string(44, 'k'),
                          .address = "10.0.0.2/32",
                          .listen_port = 51820,
                          .mtu = 1420,
                          .dns = "1.1.1.1, 8.8.8.8",
                          .peers = {WireguardPeer{.public_key = "pub",
                                                  .preshared_key = "psk",
                                                  .endpoint = "203.0.113.1:51820",
                                                  .allowed_ips = {"0.0.0.0/0", "::/0"},
                                                  .persistent_keepalive = 25},
                                    WireguardPeer{}, WireguardPeer{.allowed_ips = {"", ""}}},
                          .resource_path = "r",
                          .cli_mode = kCli},
    KillSwitchEnableRequest{.allow_lan = true, .extra_api_domains = {"b.example", "a.example", "b.example"}},
    KillSwitchEnableRequest{.extra_api_domains = {""}},
    ShadowsocksStartRequest{.config = "{}", .log_file = "log", .binary = "ss"},
};

TEST(ProtoCodec, AgreesWithLibprotobufBothWays) {
  for (const AnyMessage& any : kMessages) {
    // The lambda is instantiated for each alternative, and decay strips the const reference to
    // give the type that Reference is looked up by. A failed ASSERT returns from the lambda alone,
    // so the loop goes on to the next message.
    std::visit(
        [](const auto& ours) {
          using M = std::decay_t<decltype(ours)>;
          const std::string bytes = encode(ours);
          // Checks the measuring overloads against the writing ones, as the two are separate code
          // that must agree.
          EXPECT_EQ(bytes.size(), encoded_len(ours));

          typename Reference<M>::type reference;
          ASSERT_TRUE(reference.ParseFromString(bytes)) << M::kName;
          std::string reference_bytes;
          ASSERT_TRUE(reference.SerializeToString(&reference_bytes));
          // Equality of bytes is stricter than parsing: both sides must write the fields in the
          // same order and leave out the same defaults.
          EXPECT_EQ(reference_bytes, bytes) << M::kName << ": " << reference.DebugString();

          // Decodes the library's bytes rather than the codec's own, so the way back is tested on
          // foreign output even if the comparison above failed.
          const auto back = decode<M>(reference_bytes);
          ASSERT_TRUE(back) << back.error().to_string();
          EXPECT_TRUE(*back == ours) << M::kName;
        },
        any);
  }
}

TEST(ProtoCodec, ReadsMessagesThatLibprotobufBuilt) {
  // Starts from the library's setters, so no value passes through the codec's encoder before it is
  // decoded.
  pelorine::WireguardStartRequest reference;
  reference.set_interface_name("halvane0");
  reference.set_listen_port(1);
  reference.set_dns("9.9.9.9");
  auto* peer = reference.add_peers();
  peer->set_public_key("key");
  peer->add_allowed_ips("10.0.0.0/8");
  // 300 is above 127 and so takes a two-byte varint.
  peer->set_persistent_keepalive(300);
  // Adds a second peer with nothing set, which has to survive as an element of its own.
  reference.add_peers();
  // The mutable accessor creates the sub-message, so cli_mode is present with a single argument.
  reference.mutable_cli_mode()->add_args("reconnect");
  std::string bytes;
  ASSERT_TRUE(reference.SerializeToString(&bytes));

  const auto ours = decode<WireguardStartRequest>(bytes);
  ASSERT_TRUE(ours) << ours.error().to_string();
  // Fields not named here compare against their defaults, so a value decoded into the wrong member
  // would also fail.
  EXPECT_EQ(*ours, (WireguardStartRequest{.interface_name = "halvane0",
                                          .listen_port = 1,
                                          .dns = "9.9.9.9",
                                          .peers = {WireguardPeer{.public_key = "key",
                                                                  .allowed_ips = {"10.0.0.0/8"},
                                                                  .persistent_keepalive = 300},
                                                    WireguardPeer{}},
                                          .cli_mode = CliModeConfig{.args = {"reconnect"}}}));
  // Encoding the result again must give the same bytes, which shows that decoding lost nothing
  // that was set.
  EXPECT_EQ(encode(*ours), bytes);
}

}  // namespace
}  // namespace halvane::proto
