/*
 * Asks the update host for a manifest and turns the answer into a FetchedManifest. fetch_manifest
 * collects the program's own values, fetch_manifest_from checks and sends them, and
 * read_manifest_answer picks one part of the reply for read_directive or read_manifest_part. Both
 * verify the signature over the part's bytes as received and parse the JSON only afterwards; that
 * order must stay. Each step returns its failure as an error value, which ends the exchange.
 */
#include "ota/update_client.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/json.hpp"
#include "commands/updates.hpp"
#include "ota/installed_version.hpp"
#include "ota/multipart.hpp"
#include "ota/signature.hpp"
#include "webshell/plugins/http_client.hpp"

namespace halvane::gui {

namespace {

namespace http = webshell::plugins;

constexpr std::string_view kDefaultEndpoint = "https://update.halvane.app/api/manifest";

// Keeps the unreserved URL characters and writes each other byte as "%" and two capital hex
// digits: "2.0 beta" becomes "2.0%20beta", and a two-byte UTF-8 character becomes two such groups.
std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index kDigits out of range.
    auto byte = static_cast<unsigned char>(c);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

// A CR or LF in a header value would end the header and begin another. A tab is allowed within a
// value and passes.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

// Names are compared without regard to case, and the first match wins. A missing header gives an
// empty string, which read_manifest_answer then treats like any content type without a boundary.
std::string header_value(const http::Headers& headers, std::string_view wanted) {
  for (const auto& [name, value] : headers) {
    // The sizes are compared first because std::equal reads as many characters of `wanted` as
    // `name` has.
    bool same = name.size() == wanted.size() &&
                std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
                  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                });
    if (same) return value;
  }
  return {};
}

Result<FetchedManifest> read_directive(const MultipartPart& part) {
  auto header = find_part_header(part.headers);
  if (!header) return fail("Directive missing expo-signature — rejecting");
  auto signature = parse_signature_param(*header);
  if (!signature) return fail("Failed to parse expo-signature from directive");
  if (auto verified = verify_manifest_signature(part.body, *signature); !verified) {
    return std::unexpected(verified.error());
  }
  auto value = json::parse(part.body);
  if (!value) return fail("Failed to parse directive JSON", value.error());
  // A directive brings no manifest: only its body and, below, its type are filled in, and the
  // signature stays empty.
  FetchedManifest fetched{part.body, {}, {}};
  // Signed JSON of another shape, such as an array, is accepted as a directive without a type; so
  // is an object whose type is not a string.
  if (value->is_object()) {
    auto type = value->find("type");
    if (type != value->end() && type->is_string()) fetched.manifest.type = type->get<std::string>();
  }
  return fetched;
}

Result<FetchedManifest> read_manifest_part(const MultipartPart& part, std::string_view runtime_version) {
  auto header = find_part_header(part.headers);
  if (!header) return fail("Manifest missing expo-signature — rejecting unsigned manifest");
  auto signature = parse_signature_param(*header);
  if (!signature) return fail("Failed to parse expo-signature from manifest part");
  if (auto verified = verify_manifest_signature(part.body, *signature); !verified) {
    return std::unexpected(verified.error());
  }
  auto manifest = parse_manifest_response(part.body);
  if (!manifest) return fail("Failed to parse manifest JSON", manifest.error());
  if (!manifest->runtime_version) return fail("Manifest missing runtimeVersion");
  // The signature covers the content but does not tell whether it fits this program, so the
  // version is compared here, as exact text: "2.0" does not match "2.0.0".
  if (*manifest->runtime_version != runtime_version) {
    return fail("Manifest is for runtime version " + *manifest->runtime_version + ", not " +
                std::string(runtime_version));
  }
  // Body and signature are kept exactly as received, so the pair can be verified again later; a
  // body written anew from the parsed JSON could differ in its bytes.
  return FetchedManifest{part.body, std::move(*manifest), std::move(*signature)};
}

}  // namespace

std::string manifest_endpoint() {
  const char* value = std::getenv("HALVANE_OTA_ENDPOINT");
  // A variable that is set but empty counts as not set.
  return value != nullptr && *value != '\0' ? value : std::string(kDefaultEndpoint);
}

Result<FetchedManifest> read_manifest_answer(std::string_view content_type, std::string_view body,
                                             std::string_view runtime_version) {
  auto boundary = boundary_of(content_type);
  if (!boundary) return fail("No boundary found in Content-Type header");
  if (json::replace_invalid_utf8(body) != body) return fail("Invalid UTF-8 in multipart body", "invalid utf-8 sequence");
  auto parts = split_multipart(body, *boundary);
  auto named = [&](std::string_view name) {
    return std::find_if(parts.begin(), parts.end(), [&](const MultipartPart& part) { return part.name == name; });
  };
  // A directive wins wherever it stands in the body. When it is unsigned or fails its check, the
  // answer is refused; a valid manifest beside it is not used instead.
  if (auto directive = named("directive"); directive != parts.end()) return read_directive(*directive);
  if (auto manifest = named("manifest"); manifest != parts.end()) return read_manifest_part(*manifest, runtime_version);
  return fail("No manifest or directive found in multipart response");
}

Result<FetchedManifest> fetch_manifest_from(const std::string& endpoint, const std::string& runtime_version,
                                            const std::string& current_update_id, const std::string& channel,
                                            std::shared_ptr<std::atomic<bool>> cancelled,
                                            std::stop_token stop) {
  // The channel is sent as a header value without encoding, so it is checked before the request is
  // built; the same goes for the update id below.
  if (has_control_character(channel)) {
    return fail("Failed to fetch manifest", "the update channel holds a control character");
  }
  if (has_control_character(current_update_id)) {
    return fail("Failed to fetch manifest", "the current update id holds a control character");
  }
  http::HttpRequest request;
  // "?" is appended as it stands, so `endpoint` must come without a query of its own.
  request.url = endpoint + "?runtimeVersion=" + percent_encode(runtime_version);
  if (!http::is_https_or_loopback(request.url)) {
    return fail("Failed to fetch manifest", "only https is allowed for url (" + request.url + ")");
  }
  request.headers = {
      {"expo-platform", "web"},
      {"expo-runtime-version", runtime_version},
      {"expo-current-update-id", current_update_id},
      {"expo-protocol-version", "1"},
      {"expo-expect-signature", "true"},
      {"expo-channel-name", channel},
  };
  request.connect_timeout = kUpdateConnectTimeout;
  request.transfer_timeout = kManifestTimeout;
  // 1 << 20, that is 1,048,576 bytes.
  request.max_body_bytes = kManifestMaxBytes;
  request.cancelled = std::move(cancelled);
  request.stop = std::move(stop);
  // The check above sees only the first URL; this one keeps a redirect from leading an https
  // request on to plain http.
  request.allow_redirect = [](const std::string& url) -> Status {
    if (!http::is_https_or_loopback(url)) return fail("redirect to url (" + url + ") is not https");
    return {};
  };
  auto response = http::perform(request);
  if (!response) return fail("Failed to fetch manifest", response.error());
  // The HTTP status is not examined: a signed manifest sent with status 500 is accepted, since the
  // signature decides.
  return read_manifest_answer(header_value(response->headers, "content-type"), response->body, runtime_version);
}

Result<FetchedManifest> fetch_manifest(const webshell::AppHandle& app, bool force,
                                       std::shared_ptr<std::atomic<bool>> cancelled) {
  // Stays empty when `force` is set or no version data can be read; the header is then sent with
  // an empty value.
  std::string current_id;
  if (!force) {
    if (auto meta = read_version_meta(app)) current_id = meta->id;
  }
  return fetch_manifest_from(manifest_endpoint(), runtime_version(app), current_id, update_channel(app),
                             std::move(cancelled), app.runtime().stop_token());
}

}  // namespace halvane::gui
