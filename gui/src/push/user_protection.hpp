#pragma once
// Bytes sealed for the current user account with the system's data protection
// (CryptProtectData), which only the same account can open again.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::gui::push {

Result<std::string> protect_for_user(std::string_view bytes);
// Fails for bytes that another account sealed, or that were changed.
Result<std::string> unprotect_for_user(std::string_view sealed);

}  // namespace halvane::gui::push
