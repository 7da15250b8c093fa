/*
 * Serves the front end held as Brotli streams and prepares its HTML pages and their security
 * policy. A lookup turns a request path into a key, finds the entry, decompresses it anew and, in
 * an HTML page, swaps the style marker for a fresh nonce that page_policy can then name in the
 * header. The table keeps only views of the compressed bytes, so their storage must outlive it. An
 * absent key and a stream that fails to decompress both come back as no value.
 */
#include "webshell/assets.hpp"

#include "base/hex.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/rand.h>

#include "base/json.hpp"

namespace halvane::webshell {

namespace {

std::string fresh_nonce() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  return hex::encode(bytes);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex::digit_value(text[i + 1]);
      int low = hex::digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // `%2F` gives 2 * 16 + 15 = 47, a slash. The output is not scanned again, so `%252F` ends
        // as `%2F`.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Streams through a fixed 64 KiB buffer until the decoder reports the end. `expected` is an upper
// bound, not an exact length: shorter output passes.
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t expected) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return fail("Failed to decompress asset", "out of memory");
  std::string out;
  out.reserve(expected);
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  std::uint8_t buffer[65536];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    // Checked after each append, so a stream that outgrows its bound is stopped at most one buffer
    // past it.
    if (expected != 0 && out.size() > expected) return fail("Failed to decompress asset", "longer than recorded");
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // The buffer is full; next_in and available_in already stand past the input used, so the next
    // pass goes on from there.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was given at once, so a request for more means the stream is cut short; empty
    // input ends here too.
    return fail("Failed to decompress asset", result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                                                  ? "truncated stream"
                                                  : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

Result<std::string> brotli_compress(std::string_view raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail("Failed to compress asset");
  }
  out.resize(size);
  return out;
}

AssetTable::AssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> script_hashes)
    : script_hashes_(std::move(script_hashes)) {
  // emplace keeps the first entry when a key occurs twice.
  for (const auto& entry : entries) entries_.emplace(std::string(entry.key), entry);
}

std::string AssetTable::key_for(std::string_view path, bool decode) {
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding comes before splitting, so an encoded slash separates components like a plain one.
  std::string decoded = json::replace_invalid_utf8(decode ? percent_decode(path) : std::string(path));
  if (decoded.empty()) decoded = "index.html";
  std::string key;
  std::size_t start = 0;
  // `a//./b\c.js` splits into `a`, an empty part, `.`, `b` and `c.js`, giving `/a/b/c.js`. A `..`
  // stays an ordinary component, since keys are matched as text.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view part(decoded.data() + start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  // Paths such as `//` or `.` are not empty, so they miss the index.html default and end here
  // without a component.
  return key.empty() ? "/" : key;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  auto bytes = brotli_decompress(found->second.compressed, found->second.size);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> AssetTable::lookup(std::string_view path, bool decode, std::string* nonce) const {
  std::string key = key_for(path, decode);
  auto bytes = get(key);
  if (bytes && key.ends_with(".html")) {
    std::string filled = fill_style_nonce(*bytes);
    // Written only for an HTML page that was found; otherwise the caller's string keeps its old
    // value.
    if (nonce) *nonce = std::move(filled);
  }
  return bytes;
}

std::string fill_style_nonce(std::string& html) {
  std::string nonce = fresh_nonce();
  // Searching from the front again comes to an end because a hexadecimal nonce cannot contain the
  // marker.
  for (std::size_t at; (at = html.find(kStyleNoncePlaceholder)) != std::string::npos;) {
    html.replace(at, kStyleNoncePlaceholder.size(), nonce);
  }
  return nonce;
}

// Walks the policy from one `;` to the next. `default-src 'self';script-src 'self';` with the hash
// `'sha256-x'` becomes `default-src 'self'; script-src 'self' 'sha256-x'`. Hashes must bring their
// own quotes, while the nonce gets them here.
std::string page_policy(std::string_view policy, std::string_view nonce,
                        const std::vector<std::string>& script_hashes) {
  std::string extra_script;
  for (const auto& hash : script_hashes) extra_script += " " + hash;
  const std::string extra_style = nonce.empty() ? "" : " 'nonce-" + std::string(nonce) + "'";
  std::string out;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    start = end + 1;
    if (directive.empty()) continue;
    // The name must match exactly: `style-src-elem` gets nothing, and a directive the policy lacks
    // is not created.
    std::string_view name = directive.substr(0, directive.find(' '));
    if (!out.empty()) out += "; ";
    out += directive;
    if (name == "script-src") {
      out += extra_script;
    } else if (name == "style-src") {
      out += extra_style;
    }
  }
  return out;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, entry] : entries_) out.push_back(key);
  return out;
}

std::size_t AssetTable::raw_size() const {
  std::size_t total = 0;
  // Adds up the recorded lengths, so no stream is decompressed.
  for (const auto& [key, entry] : entries_) total += entry.size;
  return total;
}

std::size_t AssetTable::compressed_size() const {
  std::size_t total = 0;
  for (const auto& [key, entry] : entries_) total += entry.compressed.size();
  return total;
}

}  // namespace halvane::webshell
