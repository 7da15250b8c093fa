/*
 * Runs the update host as a child process and makes RSA signatures for tests. OtaServer writes its
 * script file before the child starts and rewrites it later to change the answers. The same key
 * file goes to the server and to RsaKey::test_signing_key(), while RsaKey::generate() gives a key
 * unrelated to it.
 */
#include "testing/support/ota_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "base/fs.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::testing {
namespace {

// Hands back the path it was given, so the member initialiser can create the file and name it in
// one expression, before the child process starts.
const std::filesystem::path& with_empty_script(const std::filesystem::path& script) {
  if (auto written = fs::write_file_atomic(script, "{}", 0600); !written) {
    throw std::runtime_error(written.error().to_string());
  }
  return script;
}

// Takes over the key and frees it with the last copy of the pointer. Null becomes an exception
// here, so neither factory returns an RsaKey without a key.
std::shared_ptr<void> own(EVP_PKEY* key) {
  if (key == nullptr) throw std::runtime_error("no RSA key");
  return std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

}  // namespace

std::filesystem::path ota_signing_key_file() { return bin_dir() / "ota-test-signing" / "key.pem"; }

RsaKey RsaKey::test_signing_key() {
  FILE* file = std::fopen(ota_signing_key_file().c_str(), "r");
  if (file == nullptr) throw std::runtime_error("cannot open " + ota_signing_key_file().string());
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return RsaKey(own(key));
}

RsaKey RsaKey::generate() { return RsaKey(own(EVP_RSA_gen(2048))); }

std::string RsaKey::sign(std::string_view message) const {
  auto* key = static_cast<EVP_PKEY*>(key_.get());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t size = 0;
  std::vector<unsigned char> signature;
  // With no output buffer, EVP_DigestSign only reports the room a signature needs, 256 bytes for a
  // 2048-bit key. The second call signs and sets `size` to the length really written.
  bool ok = EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  if (ok) {
    signature.resize(size);
    ok = EVP_DigestSign(context, signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                        message.size()) == 1;
  }
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("signing failed");
  // Base64 takes four characters for each started group of three bytes, and EVP_EncodeBlock adds a
  // NUL: 256 bytes give 4 * 86 = 344 characters in a buffer of 345. The resize below drops the
  // NUL.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), signature.data(), static_cast<int>(size));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

OtaServer::OtaServer(std::filesystem::path folder)
    : script_(std::move(folder) / "ota-host.json"),
      server_("ota_server.py", {"--script", with_empty_script(script_).string(), "--key", ota_signing_key_file().string()},
              "front-end update host") {}

std::string OtaServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void OtaServer::script(const nlohmann::json& script) const {
  if (auto written = fs::write_file_atomic(script_, script.dump(), 0600); !written) {
    throw std::runtime_error(written.error().to_string());
  }
}

}  // namespace halvane::testing
