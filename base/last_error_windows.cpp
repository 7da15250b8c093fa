/*
 * Fetches the system's text for an error code as trimmed UTF-8, falling back to the number when
 * there is none.
 */
#include "base/last_error.hpp"

#include <windows.h>

#include "base/utf16_wide.hpp"

namespace halvane {

std::string windows_error_text(std::uint32_t code) {
  wchar_t* message = nullptr;
  // The system allocates the buffer and stores its address in message, hence the cast; LocalFree
  // must wait until the text is converted.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = length == 0 ? std::string() : utf16::to_utf8_from(std::wstring_view(message, length));
  if (message != nullptr) LocalFree(message);
  // Strips the closing full stop too, so the text fits inside a longer message.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

std::string last_error_text() { return windows_error_text(GetLastError()); }

}  // namespace halvane
