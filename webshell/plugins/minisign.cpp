/*
 * Checks a package against a minisign signature and hands back the signature's trusted comment
 * once that is proven too. verify() drives the rest: it turns the key and the signature from text
 * into raw bytes, compares their key ids, checks the signature over the package, and then checks a
 * second signature over the first one plus the comment. A failing step ends the call with an
 * error, so the comment is returned only after both Ed25519 checks have passed. The helpers keep
 * no state between calls.
 */
#include "webshell/plugins/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

namespace halvane::webshell::minisign {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

// Empty lines are dropped and a final carriage return is cut, so that verify() can rely on line
// positions: "a\r\n\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The file's text: as given when it holds a comment line, else decoded from Base64.
std::optional<std::string> file_text(std::string_view given) {
  if (given.find("untrusted comment:") != std::string_view::npos) return std::string(given);
  std::string compact;
  // Wrapped Base64 is joined first, because decode_base64() refuses a length that is not a
  // multiple of 4.
  for (char c : given) {
    if (c != '\n' && c != '\r' && c != ' ') compact += c;
  }
  return decode_base64(compact);
}

bool ed25519_verify(const std::string& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so that argument stays null and the message is passed whole
  // in a single call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // A mismatch gives 0 and an error may give a negative value, so only exactly 1 counts as a
  // match.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int written =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. The 88 characters of a 64-byte signature
  // end in "==" and give 66 bytes, of which 2 are cut here.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

Result<std::string> verify(std::string_view public_key, std::string_view signature, std::string_view data) {
  if (public_key.empty()) return fail("no public key is configured, so no package can be verified");
  auto key_file = file_text(public_key);
  std::optional<std::string> key;
  if (key_file) {
    auto lines = lines_of(*key_file);
    if (!lines.empty()) key = decode_base64(lines.back());
  }
  // A bare key line has no comment, so file_text() has already decoded it to binary, which yields
  // no key line above. The text as given is decoded instead.
  if (!key) key = decode_base64(public_key);
  // Two letters, 8 id bytes and 32 key bytes make 42 bytes, which is 56 Base64 characters.
  if (!key || key->size() != 2 + kKeyIdSize + kPublicKeySize || !key->starts_with("Ed")) {
    return fail("the configured public key is not a minisign Ed25519 key");
  }
  auto signature_file = file_text(signature);
  if (!signature_file) return fail("the signature is not valid Base64");
  auto lines = lines_of(*signature_file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: ")) {
    return fail("the signature is not a minisign signature");
  }
  auto signature_bytes = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!signature_bytes || signature_bytes->size() != 2 + kKeyIdSize + kSignatureSize || !global ||
      global->size() != kSignatureSize) {
    return fail("the signature is not a minisign signature");
  }
  std::string algorithm = signature_bytes->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the signature uses an unknown algorithm");
  // The id only names the key, so a match proves nothing yet; a mismatch gives a clearer error
  // than a failed check would.
  if (signature_bytes->substr(2, kKeyIdSize) != key->substr(2, kKeyIdSize)) {
    return fail("the signature was made with another key");
  }
  std::string raw_key = key->substr(2 + kKeyIdSize);
  std::string_view raw_signature = std::string_view(*signature_bytes).substr(2 + kKeyIdSize);
  std::optional<std::string> hashed;
  // "ED" signs the 64-byte hash and "Ed" the data itself. The key starts with "Ed" in both cases.
  if (algorithm == "ED") {
    hashed = blake2b512(data);
    if (!hashed) return fail("failed to hash the package");
  }
  if (!ed25519_verify(raw_key, raw_signature, hashed ? std::string_view(*hashed) : data)) {
    return fail("the package's signature does not match");
  }
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this one signature.
  std::string trusted =
      std::string(raw_signature) + lines[2].substr(std::string_view("trusted comment: ").size());
  if (!ed25519_verify(raw_key, *global, trusted))
    return fail("the signature's trusted comment does not match");
  return std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
}

}  // namespace halvane::webshell::minisign
