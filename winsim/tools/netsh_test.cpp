/*
 * Runs netsh interface command lines against one prepared interface, wg0, and compares the stored
 * DNS record of each family, the exit codes and the refusal texts.
 */
#include <gtest/gtest.h>

#include "testing/support/sandbox.hpp"
#include "testkit/run.hpp"
#include "winsim/network.hpp"

namespace {

using winsim::Json;
using winsim::testkit::run;

class NetshTest : public ::testing::Test {
 protected:
  // The interface has to exist first, because setting DNS on an unknown name is refused. A failed
  // ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(winsim::network::update([](Json& interfaces) -> winsim::Outcome<void> {
      winsim::network::add_interface(interfaces, "wg0", "{00000000-0000-0000-0000-000000000001}", "test");
      return {};
    }));
  }
  // Reads the stored state anew on each call, so it shows the effect of the command just run.
  static Json dns(const char* family) { return (*winsim::network::interfaces())["wg0"]["dns"][family]; }

  halvane::testing::Sandbox sandbox_;
};

TEST_F(NetshTest, SetsAddsAndResetsTheServersOfEachFamily) {
  EXPECT_EQ(run({"netsh", "interface", "ip", "set", "dns", "name=wg0", "static", "10.0.0.1"}).exit_code, 0);
  EXPECT_EQ(run({"netsh", "interface", "ip", "add", "dns", "name=wg0", "10.0.0.3"}).exit_code, 0);
  EXPECT_EQ(
      run({"netsh", "interface", "ipv4", "add", "dns", "name=WG0", "address=10.0.0.2", "index=2"}).exit_code,
      0);
  EXPECT_EQ(dns("ipv4"),
            Json::parse(R"({"source": "static", "servers": ["10.0.0.1", "10.0.0.2", "10.0.0.3"]})"));

  // Here the interface name is positional and the object is spelled dnsservers; both forms must
  // work.
  EXPECT_EQ(
      run({"netsh", "interface", "ipv6", "set", "dnsservers", "wg0", "static", "2001:db8::53"}).exit_code, 0);
  EXPECT_EQ(dns("ipv6")["servers"], Json::array({"2001:db8::53"}));

  EXPECT_EQ(run({"netsh", "interface", "ip", "set", "dns", "name=wg0", "dhcp"}).exit_code, 0);
  EXPECT_EQ(dns("ipv4"), Json::parse(R"({"source": "dhcp", "servers": []})"));
  // Resetting IPv4 to dhcp must leave the IPv6 servers as they were.
  EXPECT_EQ(dns("ipv6")["servers"], Json::array({"2001:db8::53"}));
}

TEST_F(NetshTest, RefusesWhatWindowsRefuses) {
  // A well-formed address that belongs to the other family is refused, and the message quotes it.
  const auto wrong_family =
      run({"netsh", "interface", "ip", "set", "dns", "name=wg0", "static", "2001:db8::53"});
  EXPECT_EQ(wrong_family.exit_code, 1);
  EXPECT_EQ(wrong_family.err, "'2001:db8::53' is not an acceptable value for address.\r\n\r\n");

  const auto no_interface = run({"netsh", "interface", "ip", "set", "dns", "name=wg9", "dhcp"});
  EXPECT_EQ(no_interface.exit_code, 1);
  EXPECT_EQ(no_interface.err, "The filename, directory name, or volume label syntax is incorrect.\r\n\r\n");

  // An unknown context is reported on out, whereas the two refusals above use err.
  const auto unknown = run({"netsh", "wlan", "show", "profiles"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "The following command was not found: wlan show profiles.\r\n");
}

}  // namespace
