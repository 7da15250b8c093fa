/*
 * Seals and opens byte strings with Windows data protection. Both public functions wrap the input
 * in a blob without copying it, call the system, and hand the output blob to take, which copies it
 * and frees it. Prompts are forbidden, so a call that would need one returns an error instead.
 */
#include "push/user_protection.hpp"

#include <string>

// clang-format off
#include "windows.h"
#include "dpapi.h"
// clang-format on

namespace halvane::gui::push {

namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system allocates the output with LocalAlloc, so the copy above must come before this
  // release.
  LocalFree(out.pbData);
  return bytes;
}

}  // namespace

Result<std::string> protect_for_user(std::string_view bytes) {
  DATA_BLOB in = blob_of(bytes);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail("CryptProtectData failed", "Windows error " + std::to_string(GetLastError()));
  }
  return take(out);
}

Result<std::string> unprotect_for_user(std::string_view sealed) {
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail("CryptUnprotectData failed", "Windows error " + std::to_string(GetLastError()));
  }
  return take(out);
}

}  // namespace halvane::gui::push
