// The branding document. Any text gives a complete branding (the document's
// or the generic defaults) whose kill-switch names and state path can be used.

#include "config/branding.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const daemon::Branding branding = daemon::parse_branding(fuzz::text(data, size));
  const daemon::KillSwitchBranding& names = branding.killswitch_branding();
  fuzz::require(!branding.brand_prefix.empty(), "a branding has a prefix");
  (void)names;
  (void)daemon::killswitch_state_path(branding);
  return 0;
}
