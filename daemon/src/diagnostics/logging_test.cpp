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

class LogFilterFromVariable : public ::testing::TestWithParam<VariableCase> {};

TEST_P(LogFilterFromVariable, FallsBackToTheDefaultListAsAWhole) {
  const VariableCase& c = GetParam();
  const std::optional<std::string_view> value =
      c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
  EXPECT_EQ(log_filter_from_variable(value).enabled(c.level, c.target), c.enabled)
      << (c.value ? "\"" + *c.value + "\"" : "unset") << " " << log::level_name(c.level) << " " << c.target;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFilterFromVariable,
                         ::testing::Values(
                             // Unset: warnings and errors, the WireGuard driver's own log off.
                             VariableCase{std::nullopt, Level::Warn, "halvane_daemon", true},
                             VariableCase{std::nullopt, Level::Info, "halvane_daemon", false},
                             VariableCase{std::nullopt, Level::Warn, "grpc::server", true},
                             VariableCase{std::nullopt, Level::Error, "wireguard_nt", false},
                             // Empty: no directives, so errors only, the driver's included.
                             VariableCase{"", Level::Warn, "halvane_daemon", false},
                             VariableCase{"", Level::Error, "wireguard_nt", true},
                             // Valid.
                             VariableCase{"info", Level::Info, "halvane_daemon::platform::daemon", true},
                             VariableCase{"warn,halvane_daemon::ipc=trace", Level::Trace,
                                          "halvane_daemon::ipc::server", true},
                             // One malformed directive: the default list, not the valid part.
                             VariableCase{"info,halvane_daemon=loud", Level::Info, "halvane_daemon", false},
                             VariableCase{"info,halvane_daemon=loud", Level::Error, "wireguard_nt", false},
                             // Not valid UTF-8: the default list.
                             VariableCase{"info\xff", Level::Info, "halvane_daemon", false},
                             VariableCase{"info\xff", Level::Warn, "halvane_daemon", true}));

}  // namespace
}  // namespace halvane::diagnostics
