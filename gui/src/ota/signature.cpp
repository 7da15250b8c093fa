/*
 * Checks a base64 signature over a message with the RSA key of a PEM certificate. The certificate
 * goes from text to DER, to an X509 object and to its public key, and only then is the signature
 * decoded and compared. The first step that fails ends the check with its own error text. OpenSSL
 * objects are held by Owned, so each early return frees them.
 */
#include "ota/signature.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "base/json.hpp"
#include "encoding/base64.hpp"
#include "ota/signing_certificate.hpp"

namespace halvane::gui {

namespace {

// OpenSSL's reason for the last failure, or `fallback` when it gave none.
std::string openssl_reason(std::string_view fallback) {
  // Takes the oldest entry of this thread's error queue and drops the rest, so leftovers do not
  // show up as the reason of a later failure.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The free function is a template argument, so the deleter holds no data; unique_ptr does not call
// it for a null pointer.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

// OPENSSL_free is a macro and cannot be a template argument itself.
void free_openssl_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }

}  // namespace

Status verify_signature_with(std::string_view certificate, std::string_view message, std::string_view signature) {
  // The replacement changes the text only when it holds invalid UTF-8, so a difference means
  // invalid input.
  if (json::replace_invalid_utf8(certificate) != certificate) {
    return fail("Invalid PEM encoding", "invalid utf-8 sequence");
  }
  // Joins all lines outside the "-----" markers, with LF or CR LF ends. The text should hold a
  // single certificate, as the lines of several would run together.
  std::string base64;
  std::size_t start = 0;
  while (start <= certificate.size()) {
    std::size_t end = certificate.find('\n', start);
    if (end == std::string_view::npos) end = certificate.size();
    std::string_view line = certificate.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("-----")) base64 += line;
    start = end + 1;
  }
  auto der = decode_base64(base64);
  if (!der) return fail("Failed to decode PEM base64", der.error());

  // d2i_X509 advances the pointer it is given, hence a separate cursor.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  Owned<X509, X509_free> x509(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
  if (!x509) return fail("Failed to parse X.509 certificate", openssl_reason("not a certificate"));

  unsigned char* spki = nullptr;
  // Given a null pointer, i2d allocates the buffer itself; `spki_owned` takes it over below.
  int spki_size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509.get()), &spki);
  if (spki_size <= 0) return fail("Failed to encode SPKI", openssl_reason("no public key"));
  Owned<unsigned char, free_openssl_bytes> spki_owned(spki);
  const unsigned char* spki_cursor = spki;
  Owned<EVP_PKEY, EVP_PKEY_free> key(d2i_PUBKEY(nullptr, &spki_cursor, spki_size));
  // An RSA key restricted to PSS has another base id and is refused here as well.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return fail("Failed to parse RSA public key", openssl_reason("not an RSA key"));
  }

  auto raw = decode_base64(signature);
  if (!raw) return fail("Failed to decode signature", raw.error());
  // A PKCS #1 v1.5 signature is exactly as long as the modulus: 256 bytes for a 2048-bit key. An
  // empty signature ends here with "signature is 0 bytes".
  const std::size_t modulus = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  if (raw->size() != modulus) {
    return fail("Signature verification failed",
                "signature is " + std::to_string(raw->size()) + " bytes, the key needs " + std::to_string(modulus));
  }
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // Belongs to `context` and is freed with it. It is set by the init call, so the padding can be
  // chosen only after that.
  EVP_PKEY_CTX* key_context = nullptr;
  if (!context || EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) <= 0) {
    return fail("Signature verification failed", openssl_reason("cannot set up the verifier"));
  }
  int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Only 1 means a match: 0 is a mismatch and a negative value another failure, so a test for
  // non-zero would accept errors.
  if (verified != 1) return fail("Signature verification failed", openssl_reason("signature does not match"));
  return {};
}

Status verify_manifest_signature(std::string_view message, std::string_view signature) {
  return verify_signature_with(manifest_signing_certificate(), message, signature);
}

}  // namespace halvane::gui
