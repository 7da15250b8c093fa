/*
 * Makes WireGuard keys with OpenSSL and keeps the page's key records as one list in the settings
 * store. A record goes through decode_arg and stored_config_json when it is stored and again when
 * it is listed, so the page gets the same six keys for each record. Storing, listing and clearing
 * take list_mutex around their use of the list; creating keys touches no store.
 */
#include "commands/wireguard_keys.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>

#include "base/log.hpp"
#include "commands/record_reader.hpp"
#include "settings/settings_store.hpp"

namespace halvane::gui {
namespace {

constexpr std::string_view kLog = "halvanevpn_lib::commands::wireguard";
constexpr std::string_view kListKey = "wireguard_config_list";

// decode_arg reads entries 0 to 4 as texts and entry 5 as an integer, so the order here is bound
// to that function.
const std::array<RecordField, 6> kFields{{
    {"privk", {"privk"}},
    {"pubk", {"pubk"}},
    {"preshared", {"preshared"}},
    {"ip", {"ip"}},
    {"name", {"name"}},
    {"created_at", {"created_at", "createdAt"}},
}};

// Reads, appends and writes of the list happen one at a time.
std::mutex& list_mutex() {
  // One mutex for the whole process, created at the first call, so all the list commands lock the
  // same one.
  static std::mutex mutex;
  return mutex;
}

std::string base64(const Key& key) {
  // 32 bytes make 11 groups of 4 characters, the last ending in one "=", hence 44. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), key.data(), static_cast<int>(key.size()));
  return out;
}

Result<Key> random_key() {
  Key key{};
  // Any result but 1 means the bytes are not random, so the zero-filled key is dropped and an
  // error returned.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("the secure random source failed");
  return key;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

Result<Key> x25519_public_key(const Key& private_key) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size());
  if (key == nullptr) return fail("X25519 key creation failed");
  Key out{};
  // In and out: the room in `out` before the call, the number of bytes written after it.
  std::size_t length = out.size();
  const bool ok = EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 && length == out.size();
  // The result is already held in `ok`, so the key is freed on success and on failure alike.
  EVP_PKEY_free(key);
  if (!ok) return fail("X25519 public key derivation failed");
  return out;
}

template <>
Result<WireGuardStoredConfig> decode_arg<WireGuardStoredConfig>(const Json& value) {
  auto record = RecordReader::read(value, "WireGuardStoredConfig", kFields);
  if (!record) return std::unexpected(std::move(record.error()));
  WireGuardStoredConfig config;
  // Same order as the first five entries of kFields, since the loop index serves as the field's
  // position.
  std::optional<std::string>* texts[] = {&config.privk, &config.pubk, &config.preshared, &config.ip, &config.name};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto text = record->text(i);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  auto created_at = record->i64(5);
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  config.created_at = *created_at;
  return config;
}

Json stored_config_json(const WireGuardStoredConfig& config) {
  Json out = Json::object();
  out["privk"] = optional_text(config.privk);
  out["pubk"] = optional_text(config.pubk);
  out["preshared"] = optional_text(config.preshared);
  out["ip"] = optional_text(config.ip);
  out["name"] = optional_text(config.name);
  out["created_at"] = config.created_at ? Json(*config.created_at) : Json();
  return out;
}

// Nothing is stored here. The private key is returned as drawn, unclamped; X25519 clamps at each
// use, so the public key still matches it.
asio::awaitable<Result<Json>> create_wireguard_config(webshell::AppHandle, Args) {
  auto private_key = random_key();
  if (!private_key) co_return std::unexpected(std::move(private_key.error()));
  auto public_key = x25519_public_key(*private_key);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  auto preshared_key = random_key();
  if (!preshared_key) co_return std::unexpected(std::move(preshared_key.error()));
  Json reply = Json::object();
  reply["privateKey"] = base64(*private_key);
  reply["publicKey"] = base64(*public_key);
  reply["presharedKey"] = base64(*preshared_key);
  co_return reply;
}

asio::awaitable<Result<Json>> store_wireguard_config(webshell::AppHandle app, Args args) {
  auto config = args.required<WireGuardStoredConfig>("config");
  if (!config) co_return std::unexpected(std::move(config.error()));
  auto store = open_settings_store(app);
  if (!store) co_return fail("Failed to open store: " + store.error().to_string());
  // Held from the read to the save, so that two calls cannot both extend the same old list and
  // lose one record. No co_await may come while it is held, because a std::mutex must be unlocked
  // by the thread that locked it.
  std::lock_guard lock(list_mutex());
  Json list = Json::array();
  if (auto stored = (*store)->get(std::string(kListKey)); stored && stored->is_array()) {
    list = std::move(*stored);
  } else if (stored && !stored->is_null()) {
    log::warn(kLog, "[wireguard] {} is not a list; its value is kept as the list's first element", kListKey);
    list.push_back(std::move(*stored));
  }
  // No comparison with what is there: storing the same record twice gives two elements.
  list.push_back(stored_config_json(*config));
  (*store)->set(std::string(kListKey), std::move(list));
  if (Status saved = (*store)->save(); !saved) co_return fail("Failed to save store: " + saved.error().to_string());
  co_return Json();
}

asio::awaitable<Result<Json>> get_wireguard_configs(webshell::AppHandle app, Args) {
  auto store = open_settings_store(app);
  if (!store) co_return fail("Failed to open store: " + store.error().to_string());
  std::optional<Json> stored;
  {
    // Only the read needs the lock; decoding and logging then work on this call's own value.
    std::lock_guard lock(list_mutex());
    stored = (*store)->get(std::string(kListKey));
  }
  Json list = Json::array();
  if (!stored || stored->is_null()) co_return list;
  if (!stored->is_array()) {
    log::warn(kLog, "[wireguard] {} is not a list; it is skipped", kListKey);
    co_return list;
  }
  for (std::size_t i = 0; i < stored->size(); ++i) {
    auto element = decode_arg<WireGuardStoredConfig>((*stored)[i]);
    if (!element) {
      log::warn(kLog, "[wireguard] {}[{}] is skipped: {}", kListKey, i, element.error().to_string());
      // Left out of the reply only; nothing is written back, so the element stays in the store.
      continue;
    }
    // Encoding again evens out the forms: a stored "createdAt" is returned as "created_at", and
    // missing keys as null.
    list.push_back(stored_config_json(*element));
  }
  co_return list;
}

asio::awaitable<Result<Json>> clear_wireguard_configs(webshell::AppHandle app, Args) {
  auto store = open_settings_store(app);
  if (!store) co_return fail("Failed to open store: " + store.error().to_string());
  // Shares the lock with storing, so a clear cannot fall between another call's read and its
  // write. Elements that do not read go as well.
  std::lock_guard lock(list_mutex());
  (*store)->set(std::string(kListKey), Json::array());
  if (Status saved = (*store)->save(); !saved) co_return fail("Failed to save store: " + saved.error().to_string());
  co_return Json();
}

}  // namespace halvane::gui
