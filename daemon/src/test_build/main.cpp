// The daemon as the cross-program tests run it: the shipped program, except
// that HALVANE_RECONNECT_DELAY_MS (a number of milliseconds) replaces the first
// reconnect delay, so that a test sees a reconnect run end in seconds. Built
// only as "halvanevpn-daemon-test"; the shipped daemon never reads the setting.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "entry.hpp"

namespace {

halvane::daemon::ReconnectConfig reconnect_policy_from_environment() {
  halvane::daemon::ReconnectConfig policy;
  const char* value = std::getenv("HALVANE_RECONNECT_DELAY_MS");
  if (value == nullptr) return policy;
  const std::string_view text(value);
  unsigned milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (error == std::errc() && end == text.data() + text.size()) {
    policy.initial_delay = std::chrono::milliseconds(milliseconds);
  } else {
    std::fprintf(stderr, "Ignoring HALVANE_RECONNECT_DELAY_MS=%s: not a number of milliseconds\n", value);
  }
  return policy;
}

}  // namespace

int main() { return halvane::daemon::daemon_main(reconnect_policy_from_environment()); }
