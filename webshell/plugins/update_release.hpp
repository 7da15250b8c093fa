#pragma once
// What an update endpoint says about a release of the program, read and held to what can be
// vouched for. The release JSON: {"version", "notes", "pub_date", "url", "signature"} with the
// last two either at the top or under "platforms"."windows-x86_64". It is not signed, so its
// package address must be https (plain http only from this machine, for tests), and its version
// must be the one the package's signature names, where the signature names one.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::webshell::updater {

inline constexpr std::string_view kTarget = "windows";
inline constexpr std::string_view kArch = "x86_64";

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

// The release in an endpoint's answer. Errors: not a JSON object, no version, no package for this
// platform, no package address or signature, an address that is not https.
Result<Release> parse_release(const std::string& body);

// Success for an https address, or an http one of 127.0.0.1, localhost or [::1].
Status check_package_url(const std::string& url);

// Whether the signature's verified trusted comment agrees with the offered version: every
// "version:<v>" field, else the first dotted version of three numbers in the first "file:" name,
// must be `version` (a leading "v" of either aside); a comment that names none agrees with any.
// Fields are separated by tabs or blanks.
Status check_signed_version(std::string_view trusted_comment, const std::string& version);

// Whether `offered` is a newer semantic version (three numbers, an optional pre-release) than
// `current`; false when either is none.
bool is_newer(const std::string& current, const std::string& offered);

}  // namespace halvane::webshell::updater
