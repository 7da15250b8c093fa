/*
 * Hands the rate to the relay script as decimal text: 50 becomes "50.000000".
 */
#include "testing/support/speedtest_relay.hpp"

#include <string>

namespace halvane::testing {

SpeedtestRelay::SpeedtestRelay(double rate_mbit)
    : server_("speedtest_relay.py", {"--rate-mbit", std::to_string(rate_mbit)}, "speed-test relay") {}

}  // namespace halvane::testing
