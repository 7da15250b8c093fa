/*
 * Checks firewall names and logs a warning for those that would be refused, without changing or
 * rejecting them. A name check looks at the length first and then scans for the first refused
 * character, taking whole UTF-8 sequences so that the log shows a complete character.
 */
#include "config/branding_names.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/quote.hpp"
#include "config/branding.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kTarget = "halvane_daemon::config::branding";

// Length in bytes of the UTF-8 sequence that starts with `lead`.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A stray continuation byte counts as one byte, so the scan still moves forward.
  return 1;
}

bool is_general_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

// The general set without space and dot: "my vpn" passes the general check but not this one.
bool is_strict_name_char(char c) { return is_general_name_char(c) && c != ' ' && c != '.'; }

bool has_valid_length(std::string_view value, std::string_view field) {
  // The length is in bytes, from 1 to 64 inclusive, so a non-ASCII character counts more than
  // once.
  if (!value.empty() && value.size() <= 64) return true;
  log::warn(kTarget, "Branding {} has invalid length ({}) — this will be rejected at runtime", field, value.size());
  return false;
}

// The first character of `value` that `allowed` refuses, as its UTF-8 bytes.
std::string_view first_refused_char(std::string_view value, bool (*allowed)(char)) {
  for (size_t i = 0; i < value.size();) {
    // Cut to the bytes that are left, for a sequence broken off at the end of the text.
    const size_t len = std::min(sequence_length(static_cast<unsigned char>(value[i])), value.size() - i);
    // A sequence longer than one byte is refused without asking `allowed`, which knows ASCII
    // alone. In "aé" the "a" passes and the two bytes of "é" are returned together.
    if (len > 1 || !allowed(value[i])) return value.substr(i, len);
    i += len;
  }
  // Empty means that nothing was refused, since a refused character has at least one byte.
  return {};
}

}  // namespace

void warn_invalid_branding_name(std::string_view value, std::string_view field) {
  // A bad length has already been logged, so a value gets at most one warning here.
  if (!has_valid_length(value, field)) return;
  const std::string_view bad = first_refused_char(value, is_general_name_char);
  if (bad.empty()) return;
  log::warn(kTarget, "Branding {} {} contains invalid character {} — this will be rejected at runtime", field,
            quote_text(value), quote_char(bad));
}

void warn_invalid_nftables_name(std::string_view value) {
  if (!has_valid_length(value, "nftables_table")) return;
  const std::string_view bad = first_refused_char(value, is_strict_name_char);
  if (bad.empty()) return;
  log::warn(kTarget,
            "Branding {} {} contains invalid character {} (only alphanumeric, underscore, hyphen allowed for "
            "nftables) — this will be rejected at runtime",
            "nftables_table", quote_text(value), quote_char(bad));
}

void warn_misplaced_pf_anchor_file(std::string_view value) {
  if (value.starts_with("/etc/pf.anchors/")) return;
  log::warn(kTarget, "Branding pf_anchor_file {} is not under /etc/pf.anchors/ — this will be rejected at runtime",
            quote_text(value));
}

}  // namespace halvane::daemon
