// The branding document. Any text gives a complete branding (the document's
// or the generic defaults) whose kill-switch names and state path can be used;
// an empty prefix is allowed, the derivations take care of it.

#include "config/branding.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  const daemon::Branding branding = daemon::parse_branding(fuzz::text(data, size));
  // killswitch_branding() aborts when derive_defaults() left the kill-switch names out.
  (void)daemon::killswitch_state_path(branding);
  return 0;
}
