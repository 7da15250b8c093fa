/*
 * Draws the token, publishes it as a hexadecimal file and compares a caller's authorization value
 * with it. Writing works through folder descriptors: open_token_folder starts at the program-data
 * folder and passes each opened folder to take_token_folder_at as the parent of the next, and the
 * file is then written relative to the last one. Checking touches no file and needs only the token
 * held in memory.
 */
#include "ipc/auth_token.hpp"

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/fs.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/owned_folder.hpp"
#include "known_folders/known_folders.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::ipc::auth";
constexpr std::string_view kTokenFile = "auth_token";

// Takes one folder on the way to the token for the daemon's account
// (`take_folder_at`), with a warning that names where whatever another
// account had put in its place went.
Result<fs::Descriptor> take_token_folder_at(const fs::Descriptor& parent, const std::string& name,
                                            const std::filesystem::path& shown) {
  auto taken = fs::take_folder_at(parent, name, 0755);
  if (!taken)
    return fail(fmt::format("Failed to take auth token directory {}: {}", shown.string(), taken.error().to_string()));
  // A non-empty moved_aside is the new name, within the same parent folder, of what stood here
  // before; the step still succeeded, so this only warns.
  if (!taken->moved_aside.empty()) {
    log::warn(kTarget, "Auth token directory {} was not the daemon's own; moved it aside to {}", shown.string(),
              (shown.parent_path() / taken->moved_aside).string());
  }
  return std::move(taken->fd);
}

// Opens the token folder one component at a time from the program-data
// folder down, so that no planted link leads the token elsewhere.
Result<fs::Descriptor> open_token_folder(const Branding& branding) {
  const std::filesystem::path root = known_folders::program_data();
  auto folder = fs::open_system_folder(root, true);
  if (!folder) return folder;
  std::filesystem::path shown = root;
  // With the brand name "Halvane" the loop takes "Halvane" and then "run", each relative to the
  // descriptor of the one before; shown grows alongside for the messages only.
  for (const auto& component : std::filesystem::path(branding.brand_name) / "run") {
    shown /= component;
    const std::u8string text = component.u8string();
    auto next = take_token_folder_at(*folder, std::string(text.begin(), text.end()), shown);
    if (!next) return next;
    folder = std::move(next);
  }
  return folder;
}

}  // namespace

Result<AuthToken> generate_auth_token() {
  AuthToken token{};
  // RAND_bytes reports success only with 1; on any other result the array must not leave this
  // function, since it may still be all zeros.
  if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1) {
    return fail("Failed to generate random auth token");
  }
  return token;
}

std::string auth_token_hex(const AuthToken& token) {
  return hex::encode(token);
}

std::filesystem::path auth_token_path(const Branding& branding) {
  return known_folders::program_data() / branding.brand_name / "run" / kTokenFile;
}

Status write_auth_token(const Branding& branding, const AuthToken& token) {
  // The full path serves only the log and error texts; the write itself goes through the folder
  // descriptor.
  const std::filesystem::path path = auth_token_path(branding);
  auto folder = open_token_folder(branding);
  if (!folder) return std::unexpected(folder.error());
  if (auto written = fs::write_file_atomic_at(*folder, std::string(kTokenFile), auth_token_hex(token), 0644,
                                              fs::Durability::Unflushed);
      !written) {
    return fail(fmt::format("Failed to write auth token to {}: {}", path.string(), written.error().to_string()));
  }
  log::info(kTarget, "Auth token written to {}", path.string());
  return {};
}

// The order of the checks decides which refusal a faulty value gets: absence, then characters,
// then hexadecimal form, then the token itself.
std::optional<std::string_view> check_authorization(std::optional<std::string_view> value,
                                                    const AuthToken& token) {
  if (!value) return "Missing auth token";
  for (const char c : *value) {
    // Plain char may be signed, so the cast is what lets a byte such as 0xC3 compare as above
    // 0x7E. A tab passes here but fails later, as it is no hexadecimal digit.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return "Invalid authorization header encoding";
  }
  if (value->size() % 2 != 0) return "Invalid authorization token format";
  std::string decoded(value->size() / 2, '\0');
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const int high = hex::digit_value((*value)[2 * i]);
    const int low = hex::digit_value((*value)[2 * i + 1]);
    if (high < 0 || low < 0) return "Invalid authorization token format";
    // "a0" gives high 10 and low 0, so 10 << 4 | 0 is 0xA0.
    decoded[i] = static_cast<char>(high << 4 | low);
  }
  // The sizes are compared first so that CRYPTO_memcmp stays within both buffers; its running time
  // does not tell how many bytes matched. An empty value decodes to no bytes and is refused here.
  if (decoded.size() != token.size() || CRYPTO_memcmp(decoded.data(), token.data(), token.size()) != 0) {
    return "Invalid auth token";
  }
  return std::nullopt;
}

}  // namespace halvane::daemon
