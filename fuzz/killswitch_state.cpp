// "killswitch.state" as read back after a crash: any text is a record or an
// error, and a record written again reads back the same.

#include "fuzz/check.hpp"
#include "network/killswitch/state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvane;
  auto state = daemon::parse_persistent_state(fuzz::text(data, size));
  if (!state) return 0;
  auto again = daemon::parse_persistent_state(daemon::serialize_persistent_state(*state));
  fuzz::require(again.has_value(), "a written record reads back");
  fuzz::require(*again == *state, "a written record keeps its fields");
  return 0;
}
