#include "daemon/src/diagnostics/crash_client.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "daemon/src/diagnostics/crash_reporting.hpp"
#include "daemon/src/diagnostics/logging.hpp"
#include "testing/support/crash_server.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::diagnostics {
namespace {

using ::testing::SizeIs;
using json = nlohmann::json;

// Upper limit for flushes that are expected to succeed.
constexpr auto kWait = std::chrono::seconds(10);

constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                           "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

class CrashClientTest : public ::testing::Test {
 protected:
  // A proxy set on the machine running the tests would otherwise carry the reports away from the
  // local server.
  CrashClientTest() {
    for (const char* name : kProxyVariables) sandbox_.unset_env(name);
  }

  // The daemon's own settings, pointed at the stand-in service.
  ClientSettings daemon_settings() {
    // The variable must be set before the settings are read, and its DSN must parse, since the
    // result is dereferenced unchecked.
    sandbox_.set_env(kDsnVariable, server_.dsn());
    return *crash_settings_from_environment();
  }

  // The fixed target comes back as the event's logger and as the breadcrumb's category.
  log::Record record(log::Level level, std::string message, std::vector<log::Field> fields = {}) {
    return {level, "halvane_daemon::ipc", std::move(message), std::move(fields),
            std::chrono::system_clock::now()};
  }

  testing::Sandbox sandbox_;
  testing::CrashServer server_;
};

TEST_F(CrashClientTest, ErrorRecordBecomesOneEnvelopeWithTagsAndNoServerName) {
  auto client = std::make_shared<Client>(daemon_settings());
  // The sink is given no client and finds the bound one, so binding has to come before the write.
  bind_client(client);
  make_crash_report_sink()->write(record(log::Level::Error, "Server error: closed", {{"port", "33820"}}));
  ASSERT_TRUE(client->flush(kWait));
  // Unbound again because the binding outlives the fixture and would carry over to later tests in
  // this process.
  bind_client(nullptr);

  const json envelopes = server_.envelopes();
  ASSERT_THAT(envelopes, SizeIs(1));
  const json& envelope = envelopes[0];
  EXPECT_EQ(envelope["path"], "/api/2/envelope/");
  EXPECT_EQ(envelope["auth"],
            "Sentry sentry_version=7, sentry_key=" + std::string(testing::CrashServer::kKey) +
                ", sentry_client=halvane-daemon/2.0.15");
  EXPECT_EQ(envelope["content_type"], "application/x-sentry-envelope");
  EXPECT_EQ(envelope["header"]["dsn"], server_.dsn());
  EXPECT_EQ(envelope["item_header"]["type"], "event");

  const json& event = envelope["payload"];
  EXPECT_EQ(envelope["header"]["event_id"], event["event_id"]);
  EXPECT_TRUE(std::regex_match(event["event_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["logger"], "halvane_daemon::ipc");
  EXPECT_EQ(event["message"], "Server error: closed");
  // The record's fields arrive as the event's "extra" object.
  EXPECT_EQ(event["extra"], json({{"port", "33820"}}));
  EXPECT_EQ(event["release"], "2.0.15");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["platform"], "native");
  // new_event did fill in the host name; the before-send hook cleared it, and a cleared name is
  // left out of the JSON.
  EXPECT_FALSE(event.contains("server_name"));
  EXPECT_EQ(event["contexts"]["os"]["name"], system_context().os_name);
  EXPECT_FALSE(event["contexts"]["device"]["arch"].get<std::string>().empty());
  EXPECT_TRUE(event["contexts"].contains("runtime"));
}

TEST_F(CrashClientTest, WarnAndInfoBecomeBreadcrumbsDebugAndTraceAreIgnored) {
  auto client = std::make_shared<Client>(daemon_settings());
  bind_client(client);
  const auto sink = make_crash_report_sink();
  sink->write(record(log::Level::Info, "started"));
  sink->write(record(log::Level::Debug, "netsh advfirewall show"));
  sink->write(record(log::Level::Warn, "retrying"));
  sink->write(record(log::Level::Trace, "bytes"));
  sink->write(record(log::Level::Error, "failed"));
  ASSERT_TRUE(client->flush(kWait));
  bind_client(nullptr);

  const json reports = server_.reports();
  // Five records give one report: the error. Info and Warn travel inside it as breadcrumbs, in the
  // order written, while Debug and Trace appear nowhere.
  ASSERT_THAT(reports, SizeIs(1));
  const json& crumbs = reports[0]["breadcrumbs"]["values"];
  ASSERT_THAT(crumbs, SizeIs(2));
  EXPECT_EQ(crumbs[0]["message"], "started");
  EXPECT_EQ(crumbs[0]["level"], "info");
  EXPECT_EQ(crumbs[0]["category"], "halvane_daemon::ipc");
  EXPECT_EQ(crumbs[1]["message"], "retrying");
  // The level is spelled "warning" in the report, not "warn".
  EXPECT_EQ(crumbs[1]["level"], "warning");
}

TEST_F(CrashClientTest, KeepsTheNewestHundredBreadcrumbs) {
  Client client(daemon_settings());
  // With a limit of 100, adding crumbs 100 to 149 pushes out 0 to 49, so the report starts at
  // crumb 50 and ends at 149.
  for (int i = 0; i < 150; ++i) {
    client.add_breadcrumb(
        {std::chrono::system_clock::now(), EventLevel::Info, "t", fmt::format("crumb {}", i)});
  }
  client.capture(client.new_event(EventLevel::Error, "t", "failed"));
  ASSERT_TRUE(client.flush(kWait));

  const json crumbs = server_.reports()[0]["breadcrumbs"]["values"];
  ASSERT_THAT(crumbs, SizeIs(100));
  EXPECT_EQ(crumbs.front()["message"], "crumb 50");
  EXPECT_EQ(crumbs.back()["message"], "crumb 149");
}

TEST_F(CrashClientTest, ProxyCarriesReportsAndNoProxyHostsAreReachedDirectly) {
  ClientSettings through_proxy = daemon_settings();
  // Names under .invalid never resolve, so this report can arrive only if the proxy is given the
  // host name and forwards it.
  through_proxy.dsn = *parse_dsn(fmt::format("http://{}@crash.invalid/2", testing::CrashServer::kKey));
  through_proxy.proxy.http = fmt::format("http://127.0.0.1:{}", server_.port());
  ClientSettings direct = daemon_settings();
  // The proxy address points at a port where no proxy is expected; the report gets through because
  // the no-proxy list names the server's host.
  direct.proxy.all = "http://127.0.0.1:1";
  direct.proxy.no_proxy = "localhost,127.0.0.1";
  for (ClientSettings* settings : {&through_proxy, &direct}) {
    Client client(std::move(*settings));
    client.capture(client.new_event(EventLevel::Error, "t", "report"));
    // Flushing inside the loop finishes the first report before the second client starts, which
    // fixes the order of the envelopes checked below.
    ASSERT_TRUE(client.flush(kWait));
  }

  const json envelopes = server_.envelopes();
  ASSERT_THAT(envelopes, SizeIs(2));
  EXPECT_EQ(envelopes[0]["proxied"], true);
  EXPECT_EQ(envelopes[1]["proxied"], false);
}

TEST_F(CrashClientTest, CloseAbortsATransferToAServiceThatNeverAnswers) {
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 from the zeroed address lets the system pick a free port, which getsockname reads back
  // for the DSN.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing accepts from this socket. The system still completes the connection from the backlog,
  // so the client can send its request and then waits for an answer that never comes.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

  ClientSettings settings = daemon_settings();
  settings.dsn = *parse_dsn(fmt::format("http://key@127.0.0.1:{}/2", ntohs(address.sin_port)));
  Client client(std::move(settings));
  client.capture(client.new_event(EventLevel::Error, "t", "never answered"));
  // False because the transfer is still under way after 50 ms.
  EXPECT_FALSE(client.flush(std::chrono::milliseconds(50)));
  // No grace period: close has to abandon the transfer, not wait for it.
  client.close(std::chrono::milliseconds(0));
  client.capture(client.new_event(EventLevel::Error, "t", "after close"));
  // An event captured after close leaves nothing pending, so even a zero timeout succeeds.
  EXPECT_TRUE(client.flush(std::chrono::milliseconds(0)));
  ::close(silent);
}

TEST(ProxySettings, ChoosesByScheme) {
  // The members are, in order, the https, http and catch-all proxies and the no-proxy list.
  const ProxySettings all_three{"http://s:1", "http://h:1", "socks5://a:1", ""};
  EXPECT_EQ(all_three.for_scheme("https"), "http://s:1");
  EXPECT_EQ(all_three.for_scheme("http"), "http://h:1");
  // Without an https proxy the http one is taken before the catch-all. The reverse does not hold:
  // in the next case an http address skips the https proxy and gets the catch-all.
  EXPECT_EQ((ProxySettings{"", "http://h:1", "socks5://a:1", ""}.for_scheme("https")), "http://h:1");
  EXPECT_EQ((ProxySettings{"http://s:1", "", "socks5://a:1", ""}.for_scheme("http")), "socks5://a:1");
  EXPECT_EQ(ProxySettings{}.for_scheme("https"), "");
}

TEST(ProxySettings, ReadsUpperCaseBeforeLowerCase) {
  testing::Sandbox sandbox;
  for (const char* name : kProxyVariables) sandbox.unset_env(name);
  sandbox.set_env("HTTPS_PROXY", "http://upper:1");
  sandbox.set_env("https_proxy", "http://lower:1");
  sandbox.set_env("http_proxy", "http://plain:1");
  sandbox.set_env("all_proxy", "socks5://any:1");
  // An empty upper-case variable counts as unset, so the lower-case value is used.
  sandbox.set_env("NO_PROXY", "");
  sandbox.set_env("no_proxy", "internal.example");
  const ProxySettings proxy = proxy_from_environment();
  EXPECT_EQ(proxy.https, "http://upper:1");
  EXPECT_EQ(proxy.http, "http://plain:1");
  EXPECT_EQ(proxy.all, "socks5://any:1");
  EXPECT_EQ(proxy.no_proxy, "internal.example");
}

}  // namespace
}  // namespace halvane::diagnostics
