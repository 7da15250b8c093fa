/*
 * Decides when a folder's key is read, created or refused, and leaves the disk work to the
 * platform's read_key and create_key. Existing::Missing is the one read result that leads to
 * creation; any other failure is passed on, so a damaged or foreign key file is never papered over
 * with a new key.
 */
#include "crypto/key_file.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cerrno>
#include <expected>
#include <string>
#include <variant>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "crypto/key_file_io.hpp"

namespace halvane::daemon {
namespace {

constexpr const char* kTarget = "halvane_daemon::crypto::aes";

using key_file_io::create_key;
using key_file_io::Existing;
using key_file_io::read_key;

// Turns the read's two kinds of failure into one. A missing file becomes an ordinary error here,
// so load_or_create_key must test for it before calling this.
Result<ConfigKey> from_read(std::expected<ConfigKey, std::variant<Existing, Error>> read) {
  if (read) return *read;
  if (const Error* error = std::get_if<Error>(&read.error())) return std::unexpected(*error);
  return fail("Failed to read key file", fs::os_error_text(ENOENT));
}

}  // namespace

Result<ConfigKey> load_key(const std::filesystem::path& folder) {
  return from_read(read_key(folder / kKeyFileName));
}

Result<ConfigKey> load_or_create_key(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kKeyFileName;
  auto existing = read_key(path);
  if (existing || std::holds_alternative<Error>(existing.error())) return from_read(std::move(existing));

  ConfigKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("Random generation failed");
  auto created = create_key(path, key);
  if (!created) return std::unexpected(created.error());
  // The key generated here is dropped and the winner's is read, so that both requests encrypt with
  // the key that is on disk.
  if (!*created) return from_read(read_key(path));  // another request created it meanwhile
  log::info(kTarget, "Generated new encryption key at {}", path.string());
  return key;
}

Result<ConfigKey> open_config_cipher(const std::filesystem::path& folder) {
  auto key = load_or_create_key(folder);
  if (!key) return fail("Encryption key error", key.error());
  return key;
}

}  // namespace halvane::daemon
