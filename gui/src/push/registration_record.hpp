#pragma once
// The push registration as the program keeps it, and its stored form under "fcm_registration":
// the record text {"fcm_token", "gcm": {"android_id", "security_token"}, "keys": {"auth_secret",
// "private_key", "public_key"}} (members in name order, the two integers as decimal strings, the
// keys in base64url without padding), sealed for the current user and kept as one base64 JSON
// string. A record kept in the clear, as a JSON object, is read as well.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "webshell/ipc.hpp"

namespace halvane::gui::push {

// The device's check-in credentials.
struct PushCheckinSession {
  std::int64_t android_id = 0;
  std::uint64_t security_token = 0;
  bool operator==(const PushCheckinSession&) const = default;
};

// The Web Push key material: the P-256 public point (65 bytes, uncompressed), the private scalar
// (big-endian, without leading zero bytes) and the 16-byte authentication secret.
struct PushKeys {
  std::string public_key;
  std::string private_key;
  std::string auth_secret;
  bool operator==(const PushKeys&) const = default;
};

struct PushRegistration {
  std::string fcm_token;
  PushCheckinSession gcm;
  PushKeys keys;
  bool operator==(const PushRegistration&) const = default;
};

// The record text, members in name order.
std::string registration_record_text(const PushRegistration& registration);

// The registration that a record object holds: all members present with their exact JSON types,
// the integers in range, the keys in base64url without padding; other members are ignored.
std::optional<PushRegistration> read_registration_record(const webshell::Json& record);

// The value stored under "fcm_registration": the record text sealed for the current user, as a
// base64 JSON string.
Result<webshell::Json> protected_registration(const PushRegistration& registration);

// The registration that a stored value holds: a string is decoded and opened for the current
// user first, an object is read as it is; anything else holds none.
std::optional<PushRegistration> read_stored_registration(const webshell::Json& stored);

}  // namespace halvane::gui::push
