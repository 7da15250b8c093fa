// The update endpoint's release JSON and the versions in it. A release that reads has a package
// address over https (or on this machine); the version order is strict; the trusted comment of a
// package's signature agrees with the version it names.

#include "fuzz/check.hpp"
#include "webshell/plugins/update_release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  using namespace halvane::webshell::updater;
  const std::string text(fuzz::text(data, size));
  if (auto release = parse_release(text)) {
    fuzz::require(check_package_url(release->url).has_value(), "a release's package address is allowed");
    fuzz::require(!is_newer(release->version, release->version), "no version is newer than itself");
    for (const char* running : {"2.0.15", "2.0.15-beta", "0.0.0"}) {
      fuzz::require(!(is_newer(running, release->version) && is_newer(release->version, running)),
                    "of two versions at most one is newer");
    }
    // Fields of a trusted comment end at a blank, so only a version without one can be named.
    if (release->version.find_first_of(" \t\n") == std::string::npos) {
      fuzz::require(check_signed_version("timestamp:1\tversion:" + release->version, release->version).has_value(),
                    "a signature that names the offered version agrees");
    }
  }
  // The input as a signature's trusted comment.
  (void)check_signed_version(text, "2.0.16");
  return 0;
}
