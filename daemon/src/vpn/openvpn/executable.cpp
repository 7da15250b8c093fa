/*
 * Finds the OpenVPN binary of a brand and supplies two tests for it: whether its resolved path
 * lies under a given folder, and whether its SHA-256 equals an expected digest. The search and the
 * folder list build their program-files paths through one helper. The search may return a path
 * where no file exists, so callers have to check.
 */
#include "vpn/openvpn/executable.hpp"

#include "base/hex.hpp"
#include "base/utf8_path.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

#include "base/paths.hpp"

namespace halvane::daemon {
namespace {

// An unset variable gives an empty path, which both callers skip.
std::filesystem::path program_files_product(const char* variable, const Branding& branding) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return {};
  return utf8_path(value) / utf8_path(branding.brand_display_name);
}

std::optional<std::string> sha256_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<char, 65536> buffer;
  // The last read comes up short and sets the fail bit, which ends the loop, so gcount() and not
  // the buffer size is hashed: a 100000-byte file goes in as 65536 and then 34464 bytes.
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.bad()) return std::nullopt;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
      return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  return hex::encode(std::span(digest.data(), length));
}

}  // namespace

std::string openvpn_executable_name(const Branding& branding) {
  return branding.brand_prefix + ".openvpn.exe";
}

std::filesystem::path locate_openvpn_executable(const Branding& branding,
                                                const std::filesystem::path& resource_path) {
  const std::string name = openvpn_executable_name(branding);
  std::error_code ec;
  std::filesystem::path product;
  // The first product folder that exists decides. If it lacks the file, the other program-files
  // folder is not tried and the result is the one in resource_path.
  for (const char* variable : {"PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    const auto folder = program_files_product(variable, branding);
    if (!folder.empty() && std::filesystem::exists(folder, ec)) {
      product = folder;
      break;
    }
  }
  if (!product.empty()) {
    const auto candidate = product / "resources" / name;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return resource_path / name;
}

std::vector<std::filesystem::path> product_folders(const Branding& branding) {
  std::vector<std::filesystem::path> folders;
  for (const char* variable : {"PROGRAMFILES", "PROGRAMFILES(X86)"}) {
    const auto folder = program_files_product(variable, branding);
    if (!folder.empty()) folders.push_back(folder);
  }
  folders.push_back(paths::executable_dir());
  return folders;
}

bool lies_inside(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  // canonical() fails on a missing path, so a file that does not exist counts as outside.
  if (ec) return false;
  for (const auto& folder : folders) {
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec || root.empty()) continue;
    // Whole path components are compared, so a root ending in "App" matches "App/resources/x.exe"
    // but not "AppData/x.exe".
    const auto [root_end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (root_end == root.end()) return true;
  }
  return false;
}

Status check_executable_digest(const std::filesystem::path& executable, std::string_view expected) {
  const auto actual = sha256_hex(executable);
  if (!actual) return fail(fmt::format("Binary not found: {}", executable.string()));
  if (*actual != expected)
    return fail(fmt::format("Binary hash mismatch: expected {}, got {}", expected, *actual));
  return {};
}

}  // namespace halvane::daemon
