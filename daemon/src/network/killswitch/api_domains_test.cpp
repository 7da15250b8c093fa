/*
 * Exercises name validation, the filtering of answers and the merging of addresses without
 * touching the network: a table or a callback that fails the test takes the place of the system's
 * resolver. Each log capture is created before the calls it observes, because the warnings are
 * compared as whole ordered lists.
 */
#include "network/killswitch/api_domains.hpp"

#include <gtest/gtest.h>

#include <map>

#include "testing/support/log_capture.hpp"

namespace halvane::daemon {
namespace {

using asio::ip::make_address;
using log::Level;

// A host missing from the table counts as a failed lookup, so a test makes a domain fail by
// leaving it out. The table is captured by value because the returned resolver outlives this
// function's parameter.
HostResolver table_resolver(std::map<std::string, std::vector<std::string>> table) {
  return [table](const std::string& host, std::uint16_t port) -> Result<std::vector<asio::ip::address>> {
    EXPECT_EQ(port, 443);
    const auto it = table.find(host);
    if (it == table.end()) return fail("failed to lookup address information: Name or service not known");
    std::vector<asio::ip::address> addresses;
    for (const std::string& text : it->second) addresses.push_back(make_address(text));
    return addresses;
  };
}

TEST(ApiDomains, InvalidNamesAreRejectedBeforeAnyLookup) {
  testing::LogCapture logs;
  const std::vector<std::string> names = {"192.0.2.1", "localhost", "api..example.com", ".api.example.com",
                                          "api.example.com:443"};
  // A single call to this resolver fails the test, which proves that validation comes before the
  // lookup.
  const auto resolved = resolve_api_domains(names, [](const std::string& host, std::uint16_t) {
    ADD_FAILURE() << "resolved " << host;
    return Result<std::vector<asio::ip::address>>(std::vector<asio::ip::address>{});
  });
  EXPECT_TRUE(resolved.empty());
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back("Rejecting invalid API domain: " + name);
  EXPECT_EQ(logs.messages(Level::Warn), expected);

  for (const char* valid : {"api.example.com", "a-b.c0", "x.y"}) EXPECT_TRUE(is_valid_api_domain(valid));
  // In turn: empty, 254 bytes (which also lacks a dot), a trailing dot, an underscore, and digits
  // with dots only.
  for (const std::string& invalid :
       std::vector<std::string>{"", std::string(254, 'a'), "api.example.com.", "api_x.example", "1.2"}) {
    EXPECT_FALSE(is_valid_api_domain(invalid)) << invalid;
  }
}

TEST(ApiDomains, LoopbackAndLinkLocalAnswersAreDroppedAndDuplicatesMerged) {
  testing::LogCapture logs;
  const auto resolved =
      resolve_api_domains({"api.example.com", "cdn.example.com", "down.example.com", "local.example.com"},
                          table_resolver({{"api.example.com", {"127.0.0.1", "198.51.100.1", "2001:db8::1"}},
                                          {"cdn.example.com", {"198.51.100.1", "198.51.100.2"}},
                                          {"local.example.com", {"169.254.1.1", "::1", "fe80::1"}}}));
  // Four valid names give four entries, among them the failed down.example.com at index 2 and
  // local.example.com, whose list is empty after filtering.
  ASSERT_EQ(resolved.size(), 4u);
  EXPECT_EQ(resolved[2].addresses, std::nullopt);
  EXPECT_EQ(distinct_addresses(resolved),
            (std::vector<asio::ip::address>{make_address("198.51.100.1"), make_address("2001:db8::1"),
                                            make_address("198.51.100.2")}));
  // Warnings follow the order of the domains and, within one domain, the order of its answers.
  EXPECT_EQ(
      logs.messages(Level::Warn),
      (std::vector<std::string>{
          "Filtering loopback/link-local IP 127.0.0.1 from domain api.example.com",
          "Failed to resolve API domain down.example.com: failed to lookup address information: Name or "
          "service not known",
          "Filtering loopback/link-local IP 169.254.1.1 from domain local.example.com",
          "Filtering loopback/link-local IP ::1 from domain local.example.com",
          "Filtering loopback/link-local IP fe80::1 from domain local.example.com"}));
}

}  // namespace
}  // namespace halvane::daemon
