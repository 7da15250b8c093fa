#include "commands/system.hpp"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "base/hex.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf16.hpp"
#include "windows.h"

namespace halvane::gui {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kNoUuid = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Machines without a readable UUID report all F; it identifies nobody.
bool is_no_uuid(std::string_view uuid) {
  if (uuid.size() != kNoUuid.size()) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(uuid[i])) != kNoUuid[i]) return false;
  }
  return true;
}

// UTF-16 from Windows as UTF-8; none when it holds an unpaired surrogate.
std::optional<std::string> valid_text(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return utf16::to_utf8(text);
}

std::optional<std::string> computer_name(COMPUTER_NAME_FORMAT kind) {
  DWORD size = 0;
  if (GetComputerNameExW(kind, nullptr, &size) || GetLastError() != ERROR_MORE_DATA) return std::nullopt;
  std::u16string name(size, u'\0');
  if (!GetComputerNameExW(kind, name.data(), &size)) return std::nullopt;
  name.resize(size);
  return valid_text(name);
}

}  // namespace

std::string output_text(std::string_view bytes) {
  return std::string(trimmed(utf16::to_utf8(utf16::from_utf8(bytes))));
}

std::string get_app_data_dir(const webshell::AppHandle& app) { return app.app_data_dir().string(); }

std::string get_os_version() {
  auto ran = process::run(process::Command{"cmd", {"/C", "ver"}});
  if (!ran) return "unknown";
  std::string version = output_text(ran->stdout_bytes);
  return version.empty() ? "unknown" : version;
}

std::string get_device_name() {
  if (auto name = computer_name(ComputerNameDnsHostname)) return *name;
  if (auto name = computer_name(ComputerNamePhysicalDnsHostname)) return *name;
  return "LocalHost";
}

std::string get_user_name() {
  DWORD size = 0;
  if (GetUserNameW(nullptr, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "Unknown";
  std::u16string name(size, u'\0');
  if (!GetUserNameW(name.data(), &size) || size == 0) return "Unknown";
  name.resize(size - 1);
  return valid_text(name).value_or("Unknown");
}

Result<std::string> get_machine_id() {
  auto powershell = process::run(process::Command{
      "powershell",
      {"-NoProfile", "-NonInteractive", "-Command", "(Get-CimInstance -ClassName Win32_ComputerSystemProduct).UUID"}});
  if (powershell && powershell->exit_code == 0) {
    std::string uuid = output_text(powershell->stdout_bytes);
    if (!uuid.empty() && !is_no_uuid(uuid)) return uuid;
  }
  auto wmic = process::run(process::Command{"wmic", {"csproduct", "get", "UUID"}});
  if (!wmic) return fail("Failed to get machine ID", wmic.error());
  std::string text = output_text(wmic->stdout_bytes);
  auto heading_end = text.find('\n');
  if (heading_end == std::string::npos) return fail("Could not get machine UUID");
  std::string_view rest = std::string_view(text).substr(heading_end + 1);
  std::string_view line = rest.substr(0, rest.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view uuid = trimmed(line);
  if (uuid.empty() || is_no_uuid(uuid)) return fail("Could not get machine UUID");
  return std::string(uuid);
}

Result<std::string> get_asar_hash() {
  auto path = paths::current_executable();
  if (path.empty()) return fail("Failed to get executable path", std::string(std::strerror(ENOENT)));
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("Failed to open file", std::string(std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Failed to read file", std::string("SHA-256 is not available"));
  }
  std::array<char, 8192> buffer;
  while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0) {
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) return fail("Failed to read file", std::string(std::strerror(errno)));
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hex::encode(std::span(digest.data(), length));
}

}  // namespace halvane::gui
