#pragma once
// The embedded front end: files compiled into the program as Brotli streams, found by exact key.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvane::webshell {

// The marker in an HTML page's style element that a lookup replaces with a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__WEBSHELL_STYLE_NONCE__";

struct EmbeddedAsset {
  std::string_view key;         // "/index.html"
  std::string_view compressed;  // one Brotli stream
  std::size_t size = 0;         // decompressed length
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> script_hashes = {});

  // The framework's lookup of a request path: drops one trailing "/", percent-decodes (invalid
  // UTF-8 becomes U+FFFD), takes "index.html" for an empty path, then builds the key "/" + the
  // path's components joined by "/" ("\" also separates; empty and "." components vanish).
  // HTML pages come back with the style-nonce placeholder filled in; `nonce`, when given, receives
  // the nonce used. With `decode` false the path is taken as already decoded.
  std::optional<std::string> lookup(std::string_view path, bool decode = true, std::string* nonce = nullptr) const;
  // The decompressed bytes under exactly `key`.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> keys() const;
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  std::size_t raw_size() const;
  std::size_t compressed_size() const;

  // The key a lookup of `path` uses.
  static std::string key_for(std::string_view path, bool decode = true);

 private:
  std::map<std::string, EmbeddedAsset, std::less<>> entries_;
  std::vector<std::string> script_hashes_;
};

// Replaces every style-nonce placeholder of an HTML page with one fresh nonce; returns the nonce.
std::string fill_style_nonce(std::string& html);

// The Content-Security-Policy of one page: `policy` with the page's nonce ("'nonce-<nonce>'") added
// to its style-src and the script hashes to its script-src; the directives are kept in order,
// joined by "; ". An empty nonce adds nothing.
std::string page_policy(std::string_view policy, std::string_view nonce, const std::vector<std::string>& script_hashes);

// Decompresses one Brotli stream of at most `expected` bytes (0: any length).
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t expected = 0);
Result<std::string> brotli_compress(std::string_view raw);

// Percent-decodes once: "%" with two hexadecimal digits gives that byte; anything else stays.
std::string percent_decode(std::string_view text);

}  // namespace halvane::webshell
