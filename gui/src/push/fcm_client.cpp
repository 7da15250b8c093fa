/*
 * Registers a device for push through a chain of blocking HTTP POSTs, and checks an existing
 * device in again. register_device runs the chain: the check-in yields device credentials, the GCM
 * registration uses them to get a token, the Firebase installation yields an auth token, and the
 * last call joins both tokens with newly made keys. The first failure ends the chain and nothing
 * partial is returned. Check-in bodies are protobuf, the GCM form is URL-encoded and the two
 * Firebase calls are JSON, but all of them go through post, which hands the stop token to the
 * request.
 */
#include "push/fcm_client.hpp"

#include <openssl/rand.h>

#include <cctype>
#include <stop_token>

#include "base/json.hpp"
#include "encoding/base64.hpp"
#include "push/protobuf_wire.hpp"
#include "push/web_push_crypto.hpp"
#include "webshell/plugins/http_client.hpp"

namespace halvane::gui::push {

namespace {

using webshell::plugins::HttpRequest;
using webshell::plugins::HttpResponse;

constexpr const char* kChromeVersion = "63.0.3234.0";

// Nested messages are built innermost first, because each finished one is embedded as a byte
// string: chrome_build goes into checkin, and checkin into request. A zero android_id or
// security_token is left out, so a first check-in sends neither field 2 nor field 13.
std::string checkin_request(const PushCheckinSession& device) {
  std::string chrome_build;
  wire::put_varint_field(chrome_build, 1, 2);  // platform: Linux
  wire::put_bytes_field(chrome_build, 2, kChromeVersion);
  wire::put_varint_field(chrome_build, 3, 1);  // channel: stable
  std::string checkin;
  wire::put_varint_field(checkin, 12, 3);  // device type: Chrome browser
  wire::put_bytes_field(checkin, 13, chrome_build);
  std::string request;
  if (device.android_id != 0) wire::put_varint_field(request, 2, static_cast<std::uint64_t>(device.android_id));
  wire::put_bytes_field(request, 4, checkin);
  if (device.security_token != 0) wire::put_fixed64_field(request, 13, device.security_token);
  wire::put_varint_field(request, 14, 3);  // version
  wire::put_varint_field(request, 22, 0);  // user serial number
  return request;
}

Result<HttpResponse> post(const std::string& url, webshell::plugins::Headers headers, std::string body,
                          const std::stop_token& stop) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.max_redirects = 0;
  request.stop = stop;
  auto response = webshell::plugins::perform(request);
  if (!response) return std::unexpected(response.error());
  // Success means 200 alone; even a 204 is an error here. The text holds just the status, not the
  // answer's body.
  if (response->status != 200) return fail("HTTP status " + std::to_string(response->status));
  return response;
}

std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up non-negative, as std::isalnum requires, and keeps
  // both kHex indexes within 0 to 15. A colon (0x3A) becomes %3A, so 1:23 is sent as 1%3A23; a
  // space becomes %20, not a plus.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The GCM token of the device for the program's app id.
Result<std::string> gcm_register(const PushSettings& settings, const PushCheckinSession& device,
                                 const std::stop_token& stop) {
  std::string id = std::to_string(device.android_id);
  std::string body = "app=" + form_escape(settings.gcm_app) + "&X-subtype=" + form_escape(settings.firebase_app_id) +
                     "&device=" + form_escape(id) + "&sender=" + form_escape(settings.default_sender_key);
  // Needs a finished check-in: the header pairs the device's id with its security token, and the
  // form names the same id.
  auto response = post(settings.gcm_register_url,
                       {{"Authorization", "AidLogin " + id + ":" + std::to_string(device.security_token)},
                        {"Content-Type", "application/x-www-form-urlencoded"}},
                       std::move(body), stop);
  if (!response) return fail("GCM registration failed", response.error());
  const std::string& answer = response->body;
  // The prefix is six characters long, so a bare "token=" is not taken as an empty token but falls
  // through to the unexpected answer.
  if (answer.starts_with("token=") && answer.size() > 6) return answer.substr(6);
  if (answer.starts_with("Error=")) return fail("GCM registration failed", answer.substr(6));
  return fail("GCM registration failed", "unexpected answer");
}

std::string new_installation_id() {
  std::string bytes(17, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Sets the top four bits to 0111 and keeps the lower four: 0xAB becomes 0x7B. The first
  // character encodes the top six bits, here 28 to 31, so the id starts with c, d, e or f.
  bytes[0] = static_cast<char>(0x70 | (bytes[0] & 0x0f));
  // 17 bytes are 136 bits, which unpadded base64url writes as 23 characters; the first 22 carry
  // 132 bits, so the last four bits are dropped.
  return encode_base64url(bytes).substr(0, 22);
}

Result<json::Value> post_json(const std::string& url, webshell::plugins::Headers headers,
                              const json::Value& body, const std::stop_token& stop) {
  // Added here, so callers pass just their own headers and must not set the content type
  // themselves.
  headers.emplace_back("Content-Type", "application/json");
  auto response = post(url, std::move(headers), json::dump_compact(body), stop);
  if (!response) return std::unexpected(response.error());
  auto parsed = json::parse(response->body);
  if (!parsed) return fail("the answer is not JSON");
  return parsed;
}

// The installation's auth token.
Result<std::string> install(const PushSettings& settings, const std::stop_token& stop) {
  json::Value body = {{"appId", settings.firebase_app_id},
                      {"authVersion", "FIS_v2"},
                      {"fid", new_installation_id()},
                      {"sdkVersion", "w:0.6.4"}};
  auto answer = post_json(settings.installations_url + settings.firebase_project_id + "/installations",
                          {{"x-goog-api-key", settings.firebase_api_key}}, body, stop);
  if (!answer) return fail("Firebase installation failed", answer.error());
  // Each level's type is checked before the next is read, so an answer of another shape ends in
  // the error below.
  if (answer->is_object() && answer->contains("authToken") && (*answer)["authToken"].is_object() &&
      (*answer)["authToken"].contains("token") && (*answer)["authToken"]["token"].is_string()) {
    return (*answer)["authToken"]["token"].get<std::string>();
  }
  return fail("Firebase installation failed", "the answer has no auth token");
}

Result<std::string> fcm_register(const PushSettings& settings, const std::string& auth_token,
                                 const std::string& gcm_token, const PushKeys& keys,
                                 const std::stop_token& stop) {
  // The endpoint ends in the GCM token and auth_token travels as a header, which is why
  // register_device obtains both first. Of the keys, just the public key and the authentication
  // secret are sent.
  json::Value body = {{"web",
                       {{"applicationPubKey", settings.default_sender_key},
                        {"auth", encode_base64url(keys.auth_secret)},
                        {"endpoint", settings.send_endpoint + gcm_token},
                        {"p256dh", encode_base64url(keys.public_key)}}}};
  auto answer = post_json(
      settings.registrations_url + settings.firebase_project_id + "/registrations",
      {{"x-goog-api-key", settings.firebase_api_key}, {"x-goog-firebase-installations-auth", auth_token}},
      body, stop);
  if (!answer) return fail("FCM registration failed", answer.error());
  // Stricter than install: an empty token string is refused as well.
  if (answer->is_object() && answer->contains("token") && (*answer)["token"].is_string() &&
      !(*answer)["token"].get_ref<const std::string&>().empty()) {
    return (*answer)["token"].get<std::string>();
  }
  return fail("FCM registration failed", "the answer has no token");
}

}  // namespace

Result<PushCheckinSession> checkin(const PushSettings& settings, const PushCheckinSession& device,
                                   std::stop_token stop) {
  auto response =
      post(settings.checkin_url, {{"Content-Type", "application/x-protobuf"}}, checkin_request(device), stop);
  if (!response) return std::unexpected(response.error());
  // Starts fresh, so the credentials returned come from the answer alone and do not fall back on
  // those in device.
  PushCheckinSession session;
  bool has_id = false;
  bool has_token = false;
  wire::Reader reader(response->body);
  while (auto field = reader.next()) {
    // Wire type 1 is protobuf's fixed 64-bit value. The same field number with another wire type
    // is skipped like an unknown field, and a repeated field keeps its last value.
    if (field->number == 7 && field->wire_type == 1) {
      session.android_id = static_cast<std::int64_t>(field->value);
      has_id = true;
    } else if (field->number == 8 && field->wire_type == 1) {
      session.security_token = field->value;
      has_token = true;
    }
  }
  // The loop also stops on a decoding error, so this is asked before the flags: an answer that
  // breaks off late may already have set both.
  if (reader.failed()) return fail("the answer does not decode");
  if (!has_id || !has_token) return fail("the answer has no device credentials");
  return session;
}

Result<PushRegistration> register_device(const PushSettings& settings, std::stop_token stop) {
  // The empty session makes this a first check-in, so each call registers a new device. The result
  // is stored nowhere here; keeping it is up to the caller.
  auto device = checkin(settings, {}, stop);
  if (!device) return fail("GCM checkin failed", device.error());
  auto gcm_token = gcm_register(settings, *device, stop);
  if (!gcm_token) return std::unexpected(gcm_token.error());
  auto keys = generate_push_keys();
  if (!keys) return std::unexpected(keys.error());
  auto auth_token = install(settings, stop);
  if (!auth_token) return std::unexpected(auth_token.error());
  auto token = fcm_register(settings, *auth_token, *gcm_token, *keys, stop);
  if (!token) return std::unexpected(token.error());
  return PushRegistration{std::move(*token), *device, std::move(*keys)};
}

}  // namespace halvane::gui::push
