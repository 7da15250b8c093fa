#pragma once
// The auth token: a random secret drawn at every daemon start, written as
// hexadecimal text to a file that the GUI program reads, and checked on every
// call of the control service.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {

using AuthToken = std::array<std::uint8_t, 32>;

// 32 bytes from the secure random source; fails with "Failed to generate random auth token".
Result<AuthToken> generate_auth_token();

// 64 lower-case hexadecimal characters.
std::string auth_token_hex(const AuthToken& token);

// <program data>\<brand_name>\run\auth_token
std::filesystem::path auth_token_path(const Branding& branding);

// Writes the token file. Each folder from the program-data folder down
// ("<brand_name>", then "run") is taken for the daemon's account with
// `fs::take_folder_at` (0755, so that the GUI program can read the token):
// any user may create folders in the program-data folder, so a link, a file or
// another account's folder in its place is moved aside unread (a warning names
// both paths), and the daemon's new folder is exchanged into its place in one
// step; the token goes into the folder that the daemon made and checked, never
// one looked up again by name. A folder that cannot be taken fails with an
// error naming its path.
// The text goes to a temporary file in that folder that is then renamed over
// the old token, so a reader sees the old token or the new one, never a part.
Status write_auth_token(const Branding& branding, const AuthToken& token);

// The request gate: nullopt when the "authorization" value (the first one, if
// the call carries any) is the token in hexadecimal, else the refusal text:
// "Missing auth token", "Invalid authorization header encoding",
// "Invalid authorization token format" or "Invalid auth token".
std::optional<std::string_view> check_authorization(std::optional<std::string_view> value,
                                                    const AuthToken& token);

}  // namespace halvane::daemon
