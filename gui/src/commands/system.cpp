/*
 * Collects facts about the machine, the user and the running program from Windows calls, child
 * processes and files. Child output is cleaned by output_text and UTF-16 names are checked by
 * valid_text before they leave as UTF-8. The version and name queries replace a failure with a
 * fixed text, while the machine id and the hash return errors. The machine id is a chain:
 * hardware_uuid asks two tools, and only when both give nothing usable does kept_machine_id read
 * or create a stored id under a lock.
 */
#include "commands/system.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "base/fs.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf16.hpp"
#include "lib/random_uuid.hpp"
#include "windows.h"

namespace halvane::gui {

namespace {

constexpr std::string_view kLog = "halvanevpn_lib::system";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
// Kept in upper case because is_no_uuid raises only the other side before it compares.
constexpr std::string_view kNoUuid = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(kWhiteSpace);
  // Text of white space alone ends here, so the subtraction below works on two real positions: for
  // " ab " they are 1 and 2, which gives length 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Machines without a readable UUID report all F; it identifies nobody.
bool is_no_uuid(std::string_view uuid) {
  if (uuid.size() != kNoUuid.size()) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // The cast matters because toupper is undefined for negative values, which a plain char above
    // 127 can be.
    if (std::toupper(static_cast<unsigned char>(uuid[i])) != kNoUuid[i]) return false;
  }
  return true;
}

// UTF-16 from Windows as UTF-8; none when it holds an unpaired surrogate.
std::optional<std::string> valid_text(utf16::StringView text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    utf16::Unit unit = text[i];
    // A high surrogate directly followed by a low one is a valid pair, and both units are stepped
    // over: D83D DE00 passes. D83D at the end of the text, or DE00 on its own, falls to the next
    // branch.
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
  // The call without a buffer is meant to fail with ERROR_MORE_DATA and leave the needed size,
  // terminator included. Success or another error means there is no size to work with.
  if (GetComputerNameExW(kind, nullptr, &size) || GetLastError() != ERROR_MORE_DATA) return std::nullopt;
  utf16::String name(size, utf16::Unit{});
  if (!GetComputerNameExW(kind, name.data(), &size)) return std::nullopt;
  // On success the size no longer counts the terminator: a name of 8 units asks for 9 and comes
  // back as 8.
  name.resize(size);
  return valid_text(name);
}

}  // namespace

std::string output_text(std::string_view bytes) {
  // The trip through UTF-16 and back replaces invalid bytes, so what is trimmed and returned is
  // valid UTF-8.
  return std::string(trimmed(utf16::to_utf8(utf16::from_utf8(bytes))));
}

std::string get_app_data_dir(const webshell::AppHandle& app) { return app.app_data_dir().string(); }

std::string get_os_version() {
  // The exit code is not looked at; a command that ran but printed nothing is caught by the empty
  // text below.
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
  utf16::String name(size, utf16::Unit{});
  if (!GetUserNameW(name.data(), &size) || size == 0) return "Unknown";
  // GetUserNameW counts the terminator on success too, unlike GetComputerNameExW, so one unit is
  // dropped. The test for zero above keeps the subtraction from wrapping round.
  name.resize(size - 1);
  return valid_text(name).value_or("Unknown");
}

namespace {

// The hardware UUID from PowerShell, else from wmic.
Result<std::string> hardware_uuid() {
  auto powershell = process::run(process::Command{
      "powershell",
      {"-NoProfile", "-NonInteractive", "-Command", "(Get-CimInstance -ClassName Win32_ComputerSystemProduct).UUID"}});
  // A failed start, a non-zero exit, empty output and the all-F value all lead on to wmic without
  // an error.
  if (powershell && powershell->exit_code == 0) {
    std::string uuid = output_text(powershell->stdout_bytes);
    if (!uuid.empty() && !is_no_uuid(uuid)) return uuid;
  }
  auto wmic = process::run(process::Command{"wmic", {"csproduct", "get", "UUID"}});
  if (!wmic) return fail("Failed to get machine ID", wmic.error());
  std::string text = output_text(wmic->stdout_bytes);
  // wmic prints a heading and then the value on the next line. The text is already trimmed, so a
  // heading with nothing after it has no newline left and counts as no UUID.
  auto heading_end = text.find('\n');
  if (heading_end == std::string::npos) return fail("Could not get machine UUID");
  std::string_view rest = std::string_view(text).substr(heading_end + 1);
  std::string_view line = rest.substr(0, rest.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view uuid = trimmed(line);
  if (uuid.empty() || is_no_uuid(uuid)) return fail("Could not get machine UUID");
  return std::string(uuid);
}

// 8-4-4-4-12 hexadecimal digits.
bool is_uuid(std::string_view text) {
  // 32 digits and 4 hyphens make 36 characters; the hyphens sit at 8, 13, 18 and 23, counted from
  // zero.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The id kept in `data_dir`, made (and kept, owner-only) when there is none. One at a time, so
// that two first calls agree.
Result<std::string> kept_machine_id(const std::filesystem::path& data_dir) {
  static std::mutex making;
  // Held from the read to the end of the write. Otherwise two threads could both find no file and
  // return different ids, of which only one would stay on disk.
  std::lock_guard lock(making);
  const auto path = data_dir / kMachineIdFile;
  if (auto kept = fs::read_file_no_follow(path)) {
    std::string_view id = trimmed(*kept);
    if (is_uuid(id)) {
      log::debug(kLog, "No hardware UUID; answering the program's own from {}", path.string());
      return std::string(id);
    }
    log::warn(kLog, "The kept machine id in {} is not a UUID; making a new one", path.string());
  }
  auto made = random_uuid();
  if (!made) return fail("Could not get machine UUID", made.error());
  std::string id = *made;
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(data_dir, error);
  if (error) return fail("Could not keep a machine UUID", fs::os_error_text(error.value()));
  // The id is returned only after it has been written; one that could not be kept would differ at
  // the next call.
  if (auto written = fs::write_file_atomic(path, id, 0600); !written) {
    return fail("Could not keep a machine UUID", written.error());
  }
  log::warn(kLog, "No hardware UUID on this machine; made the program's own machine id, kept in {}", path.string());
  return id;
}

}  // namespace

Result<std::string> get_machine_id(const std::filesystem::path& data_dir) {
  // The hardware is asked at every call, so its UUID takes over from a kept id as soon as a tool
  // can read it.
  auto hardware = hardware_uuid();
  if (hardware) return hardware;
  log::debug(kLog, "No hardware UUID: {}", hardware.error().to_string());
  return kept_machine_id(data_dir);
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
  // The last read usually falls short and fails, yet its bytes still count, hence the test of
  // gcount. A file of 20000 bytes is hashed as 8192, 8192 and 3616; the next read gets nothing and
  // ends the loop.
  while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0) {
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(file.gcount()));
  }
  // Reaching the end of the file also stops the loop, but only a real read error sets the bad bit.
  if (file.bad()) return fail("Failed to read file", std::string(std::strerror(errno)));
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hex::encode(std::span(digest.data(), length));
}

}  // namespace halvane::gui
