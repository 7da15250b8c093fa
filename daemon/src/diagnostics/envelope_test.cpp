#include "daemon/src/diagnostics/envelope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace halvane::diagnostics {
namespace {

using ::testing::SizeIs;

Dsn test_dsn() { return *parse_dsn("https://0123456789abcdef0123456789abcdef@sentry.example/2"); }

std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < body.size();) {
    const auto end = body.find('\n', start);
    lines.push_back(body.substr(start, end - start));
    start = end == std::string::npos ? body.size() : end + 1;
  }
  return lines;
}

TEST(Envelope, HeaderItemHeaderAndPayloadLines) {
  Event event;
  event.event_id = new_event_id();
  event.message = "Verbindung getrennt \xe2\x80\x94 retrying";  // multi-byte: length counts bytes
  event.level = EventLevel::Fatal;
  const auto sent_at = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + std::chrono::seconds{3};

  const EnvelopeRequest request = make_envelope_request(event, test_dsn(), sent_at);
  EXPECT_EQ(request.url, "https://sentry.example/api/2/envelope/");
  EXPECT_EQ(request.auth_header,
            "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
            "sentry_client=halvane-daemon/2.0.15");

  const auto lines = lines_of(request.body);
  ASSERT_THAT(lines, SizeIs(3));
  const auto header = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(header["event_id"], event.event_id);
  EXPECT_EQ(header["dsn"], test_dsn().text);
  EXPECT_EQ(header["sent_at"], "2024-01-02T00:00:03.000000Z");
  const auto item_header = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(item_header["type"], "event");
  EXPECT_EQ(item_header["length"], lines[2].size());
  const auto payload = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(payload["message"], event.message);
  EXPECT_EQ(payload["level"], "fatal");
}

TEST(Envelope, ReplacesInvalidUtf8InsteadOfFailing) {
  Event event;
  event.event_id = new_event_id();
  event.message = "bad \xff byte";
  event.extra = {{"path", "C:\\\xfe"}};
  const EnvelopeRequest request = make_envelope_request(event, test_dsn(), std::chrono::system_clock::now());
  const auto payload = nlohmann::json::parse(lines_of(request.body)[2]);
  EXPECT_EQ(payload["message"], "bad \xef\xbf\xbd byte");
}

TEST(Event, IdsAreDistinctLowerCaseHex) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_event_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    ids.insert(id);
  }
  EXPECT_THAT(ids, SizeIs(100));
}

TEST(Event, PayloadLeavesOutEmptyServerNameAndCarriesPanicStack) {
  Event event;
  event.contexts = system_context();
  EXPECT_FALSE(event_payload(event).contains("server_name"));
  event.server_name = "desk-17";
  EXPECT_EQ(event_payload(event)["server_name"], "desk-17");

  event.exception = ExceptionInfo{"std::runtime_error", "boom", {{"main", "/bin/halvanevpn-daemon", 0x1234}}};
  const auto exception = event_payload(event)["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "boom");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  EXPECT_EQ(exception["stacktrace"]["frames"][0]["instruction_addr"], "0x1234");
  EXPECT_EQ(exception["stacktrace"]["frames"][0]["function"], "main");
}

}  // namespace
}  // namespace halvane::diagnostics
