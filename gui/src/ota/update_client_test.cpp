/*
 * Tests the update exchange from its parts up to whole requests. The multipart and signature tests
 * call the functions directly with literal input and freshly made signatures. The ManifestExchange
 * tests send real requests to a local server, whose answer is described by a JSON script: what to
 * send, how to sign it and what to spoil. Tables of rows name each case, and the name is printed
 * when a row fails.
 */
#include "ota/update_client.hpp"

#include <gtest/gtest.h>

#include "ota/file_hash.hpp"
#include "ota/multipart.hpp"
#include "ota/signature.hpp"
#include "testing/support/ota_server.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::gui {
namespace {

using nlohmann::json;

// Signatures cover the exact bytes of a part, so the split must neither add nor drop any. Only the
// line break directly before a delimiter belongs to the delimiter: "body", two breaks and "--b"
// give "body" with one break left. Quotes count as part of the boundary, and a delimiter is found
// even in the middle of a line. In the last row the expected name is "x", the value of filename,
// which stands before name.
TEST(Multipart, SplitsPartsAsSigned) {
  struct Case {
    const char* name;
    std::string body;
    std::string boundary;
    std::vector<std::pair<std::string, std::string>> parts;  // name, body
  } cases[] = {
      {"CR LF", "--b\r\nContent-Disposition: form-data; name=\"manifest\"\r\n\r\n{\"a\":1}\r\n--b--\r\n", "b",
       {{"manifest", "{\"a\":1}"}}},
      {"LF only", "--b\nContent-Disposition: form-data; name=\"manifest\"\n\n{\"a\":1}\n--b--\n", "b",
       {{"manifest", "{\"a\":1}"}}},
      {"two line breaks keep one", "--b\r\nX: y\r\n\r\nbody\r\n\r\n--b--", "b", {{"", "body\r\n"}}},
      {"quoted boundary does not match", "--b\r\nX: y\r\n\r\nbody\r\n--b--", "\"b\"", {}},
      {"part without a header block is skipped",
       "preamble--b\r\njust text\r\n--b\r\ncontent-disposition: form-data; name=\"directive\"\r\n\r\nd\r\n--b--", "b",
       {{"directive", "d"}}},
      {"nothing after the end marker", "--b\r\nX: y\r\n\r\none\r\n--b--\r\n--b\r\nX: y\r\n\r\ntwo\r\n", "b",
       {{"", "one"}}},
      {"capital header, later name wins, line without colon",
       "--b\r\nCONTENT-DISPOSITION: form-data; filename=\"x\"; name=\"manifest\"\r\nno colon\r\n\r\nm\r\n--b--", "b",
       {{"x", "m"}}},
  };
  for (const auto& c : cases) {
    auto parts = split_multipart(c.body, c.boundary);
    std::vector<std::pair<std::string, std::string>> got;
    // Only name and body are compared here; the headers have their own check below.
    for (const auto& part : parts) got.emplace_back(part.name, part.body);
    EXPECT_EQ(got, c.parts) << c.name;
  }
  auto parts = split_multipart("--b\r\nA : 1\r\nexpo-signature: sig=\"x\"\r\nA: 2\r\n\r\nm\r\n--b--", "b");
  // Stops the test before parts[0] is read from an empty list.
  ASSERT_EQ(parts.size(), 1u);
  // Header names come out trimmed and in lower case, and a repeated name stays in the list twice,
  // in its original order.
  EXPECT_EQ(parts[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"a", "1"}, {"expo-signature", "sig=\"x\""}, {"a", "2"}}));
  EXPECT_EQ(find_part_header(parts[0].headers), "sig=\"x\"");
}

// Parameter names are matched by case, so "Boundary=" and "Sig=" are not found. Quotes stay on the
// boundary but are removed from the signature, and a boundary outside ASCII is refused.
TEST(Multipart, ReadsBoundaryAndSignatureParameters) {
  EXPECT_EQ(boundary_of("multipart/mixed; boundary=abc"), "abc");
  EXPECT_EQ(boundary_of("multipart/mixed;boundary=abc; charset=utf-8"), "abc");
  EXPECT_EQ(boundary_of("multipart/mixed; boundary=\"abc\""), "\"abc\"");
  EXPECT_EQ(boundary_of("multipart/mixed; Boundary=abc"), std::nullopt);
  EXPECT_EQ(boundary_of("multipart/mixed; boundary=\xc3\xa9"), std::nullopt);

  EXPECT_EQ(parse_signature_param("sig=\"QUJD\", keyid=\"main\", alg=\"rsa-v1_5-sha256\""), "QUJD");
  EXPECT_EQ(parse_signature_param("keyid=\"main\""), std::nullopt);
  EXPECT_EQ(parse_signature_param("Sig=\"QUJD\""), std::nullopt);
  // A parameter that is present but empty gives an empty string, not "missing"; the signature
  // check is what refuses it later.
  EXPECT_EQ(parse_signature_param("keyid=1, sig="), "");
}

TEST(Signature, VerifiesOnlyTheExactBytesUnderThePinnedKey) {
  const std::string message = "{\"id\":\"u1\"}";
  const std::string good = testing::RsaKey::test_signing_key().sign(message);
  // 256 signature bytes make 85 groups of three and one byte over: 340 characters, then two more
  // and "==". The index below depends on this layout.
  ASSERT_EQ(good.size(), 344u);
  ASSERT_TRUE(good.ends_with("=="));
  std::string bad_bits = good;
  // Character 341 carries the last two bits of the final byte and four unused bits, which are
  // zero. One step up, such as A to B, sets the lowest unused bit, so a lenient decoder would
  // still return the same bytes.
  bad_bits[341] = static_cast<char>(bad_bits[341] + 1);  // A, Q, g or w: sets an unused bit

  // `error` is a prefix because the text after it can come from OpenSSL. The rows separate
  // signatures that decode but do not match from those whose base64 is already refused. The empty
  // one decodes to zero bytes and fails at the length.
  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    std::string error;  // empty: verifies
  } cases[] = {
      {"valid", message, good, ""},
      {"foreign key", message, testing::RsaKey::generate().sign(message), "Signature verification failed: "},
      {"extra newline in the signed bytes", message, testing::RsaKey::test_signing_key().sign(message + "\n"),
       "Signature verification failed: "},
      {"missing padding", message, good.substr(0, 342), "Failed to decode signature: "},
      {"line break", message, good.substr(0, 64) + "\n" + good.substr(64), "Failed to decode signature: "},
      {"non-zero unused bits", message, bad_bits, "Failed to decode signature: "},
      {"empty", message, "", "Signature verification failed: "},
  };
  for (const auto& c : cases) {
    auto verified = verify_manifest_signature(c.message, c.signature);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error().to_string();
    } else {
      ASSERT_FALSE(verified.has_value()) << c.name;
      EXPECT_TRUE(verified.error().to_string().starts_with(c.error)) << c.name << ": " << verified.error().to_string();
    }
  }
  // 28 is the length of the expected prefix. The marker line is skipped, so "not base64!" is the
  // text that reaches the decoder.
  EXPECT_EQ(verify_signature_with("-----BEGIN CERTIFICATE-----\nnot base64!\n", message, good).error().to_string().substr(0, 28),
            "Failed to decode PEM base64:");
}

TEST(FileHash, IsSha256InUnpaddedBase64Url) {
  // The 32-byte digest takes 43 characters without "="; the URL alphabet has "-" and "_" where
  // standard base64 has "+" and "/".
  EXPECT_EQ(file_hash(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

// Gives each test its own server and a manifest that is valid until the test changes it.
class ManifestExchange : public ::testing::Test {
 protected:
  // Scripts the answer first and then sends a real request, with an empty current update id.
  // `runtime` has to equal the manifest's runtimeVersion for the manifest to be accepted.
  Result<FetchedManifest> fetch(const json& answer, std::string runtime = "2.0.15") {
    server.script({{"manifest", answer}});
    return fetch_manifest_from(server.endpoint(), runtime, "", "production");
  }
  // The shown version, "2.1.0", sits below extra.expoClient and differs from the runtime version
  // "2.0.15" on purpose of the checks: mixing up the two would show.
  static json manifest() {
    return {{"id", "u1"},
            {"runtimeVersion", "2.0.15"},
            {"launchAsset", {{"key", "b"}, {"hash", "h"}, {"url", "https://x/b.js"}}},
            {"assets", json::array()},
            {"extra", {{"expoClient", {{"version", "2.1.0"}}}}},
            {"metadata", {{"ignored", true}}}};
  }

  // Declared before the server, which is built from its root and is destroyed first.
  testing::Sandbox box;
  testing::OtaServer server{box.root()};
};

// Each row changes one thing about a valid answer. With kind "both" the directive follows the
// manifest and still wins, and without signatures it is the directive that is reported.
// "sign_suffix" signs the body plus a line break, so the signature is well formed but covers other
// bytes. A status of 500 does not matter as long as the signature fits.
TEST_F(ManifestExchange, AcceptsOnlySignedAnswersOfTheRightForm) {
  json no_url = manifest();
  no_url["launchAsset"].erase("url");
  json other_runtime = manifest();
  other_runtime["runtimeVersion"] = "1.0.0";
  json no_runtime = manifest();
  no_runtime.erase("runtimeVersion");
  struct Case {
    const char* name;
    json answer;
    std::string error;  // prefix; empty: accepted
    std::optional<std::string> type = std::nullopt;
  } cases[] = {
      {"manifest", {{"manifest", manifest()}}, ""},
      {"status 500 with a valid body", {{"manifest", manifest()}, {"status", 500}}, ""},
      {"LF line ends", {{"manifest", manifest()}, {"line_end", "\n"}}, ""},
      {"no boundary", {{"manifest", manifest()}, {"content_type", "multipart/mixed"}},
       "No boundary found in Content-Type header"},
      {"quoted boundary", {{"manifest", manifest()}, {"boundary", "abc"}, {"content_type", "multipart/mixed; boundary=\"abc\""}},
       "No manifest or directive found in multipart response"},
      {"bad signature", {{"manifest", manifest()}, {"sign_suffix", "\n"}}, "Signature verification failed: "},
      {"unsigned manifest", {{"manifest", manifest()}, {"unsigned", true}},
       "Manifest missing expo-signature — rejecting unsigned manifest"},
      {"directive after manifest wins", {{"manifest", manifest()}, {"kind", "both"}}, "", "noUpdateAvailable"},
      {"directive of an array", {{"kind", "directive"}, {"directive", json::array({1})}}, "", std::nullopt},
      {"unsigned directive beside a signed manifest", {{"manifest", manifest()}, {"kind", "both"}, {"unsigned", true}},
       "Directive missing expo-signature — rejecting"},
      {"asset without url", {{"manifest", no_url}}, "Failed to parse manifest JSON: "},
      {"another runtime version", {{"manifest", other_runtime}}, "Manifest is for runtime version 1.0.0, not 2.0.15"},
      {"no runtime version", {{"manifest", no_runtime}}, "Manifest missing runtimeVersion"},
  };
  for (const auto& c : cases) {
    auto fetched = fetch(c.answer);
    if (!c.error.empty()) {
      // Has to end the test here, since the error is read on the next line.
      ASSERT_FALSE(fetched.has_value()) << c.name;
      EXPECT_TRUE(fetched.error().to_string().starts_with(c.error)) << c.name << ": " << fetched.error().to_string();
      continue;
    }
    ASSERT_TRUE(fetched.has_value()) << c.name << ": " << fetched.error().to_string();
    // Only directives are expected to have a type; for a manifest, and for a directive that is an
    // array, it stays unset.
    EXPECT_EQ(fetched->manifest.type, c.type) << c.name;
    // A script without "kind" means a manifest answer, hence the default.
    if (c.answer.value("kind", "manifest") == "manifest") {
      // Compared as text: the body must be the sent bytes, not JSON written anew.
      EXPECT_EQ(fetched->manifest_body, c.answer["manifest"].dump()) << c.name;
      EXPECT_EQ(manifest_version(fetched->manifest), "2.1.0") << c.name;
      EXPECT_EQ(fetched->manifest.launch_asset->url, "https://x/b.js") << c.name;
      // Verifies the returned pair once more, as is done with a stored manifest.
      EXPECT_TRUE(verify_manifest_signature(fetched->manifest_body, fetched->signature).has_value()) << c.name;
    } else {
      EXPECT_EQ(fetched->signature, "") << c.name;
    }
  }
}

TEST_F(ManifestExchange, SendsTheProtocolHeadersInOrder) {
  // One scripted answer serves both fetches. A directive is not compared with the runtime version,
  // so "2.0 beta" can be sent without a matching manifest.
  server.script({{"manifest", {{"kind", "directive"}}}});
  ASSERT_TRUE(fetch_manifest_from(server.endpoint(), "2.0 beta", "", "BETA").has_value());
  ASSERT_TRUE(fetch_manifest_from(server.endpoint(), "2.0.15", "abc", "production").has_value());
  // The line break would start a header of its own, so the call must fail before anything is sent.
  auto refused = fetch_manifest_from(server.endpoint(), "2.0.15", "", "beta\r\nX-Injected: 1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("Failed to fetch manifest: ")) << refused.error().to_string();

  auto requests = server.requests();
  // Two and not three: the refused call never reached the server.
  ASSERT_EQ(requests.size(), 2u);
  // Leaves out headers that the HTTP library adds itself and keeps the order, so the comparison
  // below covers the order too.
  auto expo_headers = [](const json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& header : request["headers"]) {
      auto name = header[0].get<std::string>();
      if (name.starts_with("expo-")) out.emplace_back(name, header[1].get<std::string>());
    }
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The runtime version is percent-encoded in the URL, while the header below carries it
  // unchanged.
  EXPECT_EQ(requests[0]["path"], "/api/manifest?runtimeVersion=2.0%20beta");
  // The empty update id must still arrive as a header with an empty value.
  EXPECT_EQ(expo_headers(requests[0]), (Pairs{{"expo-platform", "web"},
                                              {"expo-runtime-version", "2.0 beta"},
                                              {"expo-current-update-id", ""},
                                              {"expo-protocol-version", "1"},
                                              {"expo-expect-signature", "true"},
                                              {"expo-channel-name", "BETA"}}));
  // Index 2 is the place of the current update id in the fixed order above.
  EXPECT_EQ(expo_headers(requests[1])[2], (std::pair<std::string, std::string>{"expo-current-update-id", "abc"}));
}

TEST_F(ManifestExchange, FollowsOnlyHttpsOrLoopback) {
  // Tests the endpoint itself, not a redirect. The plain http host is not a loopback address, so
  // the call returns before a connection is tried, and the error names the full URL with its
  // query.
  auto refused = fetch_manifest_from("http://example.com/api/manifest", "2.0.15", "", "production");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Failed to fetch manifest: only https is allowed for url (http://example.com/api/manifest?runtimeVersion=2.0.15)");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace halvane::gui
