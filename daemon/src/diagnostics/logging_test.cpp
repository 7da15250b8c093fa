#include "daemon/src/diagnostics/logging.hpp"

#include <gtest/gtest.h>

namespace halvane::diagnostics {
namespace {

using log::Level;

struct VariableCase {
  std::optional<std::string> value;
  Level level;
  std::string target;
  bool enabled;
};

TEST(LogFilterFromVariable, FallsBackToTheDefaultListAsAWhole) {
  const VariableCase cases[] = {
      // Unset: warnings and errors, the WireGuard driver's own log off.
      {std::nullopt, Level::Warn, "halvane_daemon", true},
      {std::nullopt, Level::Info, "halvane_daemon", false},
      {std::nullopt, Level::Warn, "grpc::server", true},
      {std::nullopt, Level::Error, "wireguard_nt", false},
      // Empty: no directives, so errors only, the driver's included.
      {"", Level::Warn, "halvane_daemon", false},
      {"", Level::Error, "wireguard_nt", true},
      // Valid.
      {"info", Level::Info, "halvane_daemon::platform::daemon", true},
      {"warn,halvane_daemon::ipc=trace", Level::Trace, "halvane_daemon::ipc::server", true},
      // One malformed directive: the default list, not the valid part.
      {"info,halvane_daemon=loud", Level::Info, "halvane_daemon", false},
      {"info,halvane_daemon=loud", Level::Error, "wireguard_nt", false},
      // Not valid UTF-8: the default list.
      {"info\xff", Level::Info, "halvane_daemon", false},
      {"info\xff", Level::Warn, "halvane_daemon", true},
  };
  for (const VariableCase& c : cases) {
    const std::optional<std::string_view> value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(log_filter_from_variable(value).enabled(c.level, c.target), c.enabled)
        << (c.value ? "\"" + *c.value + "\"" : "unset") << " " << log::level_name(c.level) << " " << c.target;
  }
}

}  // namespace
}  // namespace halvane::diagnostics
