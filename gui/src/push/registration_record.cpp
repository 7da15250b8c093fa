/*
 * Turns a registration into its stored value and back. Writing builds the record text, seals it
 * and encodes the result; reading undoes these steps in reverse and gives up at the first that
 * fails. The record reader checks all members before it builds the registration, so a caller gets
 * a complete one or none.
 */
#include "push/registration_record.hpp"

#include <charconv>

#include "base/json.hpp"

#include "encoding/base64.hpp"
#include "push/user_protection.hpp"

namespace halvane::gui::push {

namespace {

// The text counts only when from_chars consumes it whole and the value fits T: "12x", "+5" and "
// 5" are refused, and so is "18446744073709551616" for uint64_t, one past its largest value.
template <class T>
std::optional<T> decimal(const webshell::Json& text) {
  if (!text.is_string()) return std::nullopt;
  const auto& digits = text.get_ref<const std::string&>();
  T value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> key_bytes(const webshell::Json& text) {
  if (!text.is_string()) return std::nullopt;
  auto bytes = decode_base64url(text.get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return *std::move(bytes);
}

// Null stands both for a missing member and for a parent that is no object, so "gcm" and "keys"
// need no type check before their members are looked up. The pointer leads into `object` and must
// not outlive it.
const webshell::Json* member(const webshell::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string registration_record_text(const PushRegistration& registration) {
  webshell::Json record = {
      {"fcm_token", registration.fcm_token},
      {"gcm",
       {{"android_id", std::to_string(registration.gcm.android_id)},
        {"security_token", std::to_string(registration.gcm.security_token)}}},
      {"keys",
       {{"auth_secret", encode_base64url(registration.keys.auth_secret)},
        {"private_key", encode_base64url(registration.keys.private_key)},
        {"public_key", encode_base64url(registration.keys.public_key)}}},
  };
  return json::dump_compact(record);
}

std::optional<PushRegistration> read_registration_record(const webshell::Json& record) {
  const auto* token = member(record, "fcm_token");
  const auto* gcm = member(record, "gcm");
  const auto* keys = member(record, "keys");
  if (token == nullptr || !token->is_string() || gcm == nullptr || keys == nullptr) return std::nullopt;
  const auto* android_id = member(*gcm, "android_id");
  const auto* security_token = member(*gcm, "security_token");
  const auto* auth_secret = member(*keys, "auth_secret");
  const auto* private_key = member(*keys, "private_key");
  const auto* public_key = member(*keys, "public_key");
  if (!android_id || !security_token || !auth_secret || !private_key || !public_key) return std::nullopt;
  auto id = decimal<std::int64_t>(*android_id);
  auto secret = decimal<std::uint64_t>(*security_token);
  auto auth = key_bytes(*auth_secret);
  auto scalar = key_bytes(*private_key);
  auto point = key_bytes(*public_key);
  if (!id || !secret || !auth || !scalar || !point) return std::nullopt;
  // The keys follow the declaration order of PushKeys, not the name order of the record. All three
  // are strings, so a swap would still compile.
  return PushRegistration{token->get<std::string>(), {*id, *secret}, {*point, *scalar, *auth}};
}

Result<webshell::Json> protected_registration(const PushRegistration& registration) {
  auto sealed = protect_for_user(registration_record_text(registration));
  if (!sealed) return std::unexpected(sealed.error());
  // Sealed data is arbitrary bytes, which JSON text cannot carry as they are. The alphabet is
  // standard base64, unlike that of the keys inside the record, and the reader has to match it.
  return webshell::Json(encode_base64(*sealed));
}

// The causes of failure are dropped: load_or_register treats them alike and registers anew.
std::optional<PushRegistration> read_stored_registration(const webshell::Json& stored) {
  if (stored.is_object()) return read_registration_record(stored);
  if (!stored.is_string()) return std::nullopt;
  auto sealed = decode_base64(stored.get_ref<const std::string&>());
  if (!sealed) return std::nullopt;
  auto text = unprotect_for_user(*sealed);
  if (!text) return std::nullopt;
  auto record = json::parse(*text);
  if (!record) return std::nullopt;
  return read_registration_record(*record);
}

}  // namespace halvane::gui::push
