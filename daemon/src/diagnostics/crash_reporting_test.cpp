/*
 * Checks the daemon's crash-report settings, then the whole path from a failure to the report that
 * arrives at a local server. The settings tests change the environment through a sandbox and read
 * it back in this process. The other tests run their failing code in a child, while the server
 * stays in the parent, which examines the reports once the child has ended. Exit code and standard
 * error are checked together with the report, since a failure must show in both places.
 */
#include "daemon/src/diagnostics/crash_reporting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/async/task.hpp"
#include "daemon/src/diagnostics/logging.hpp"
#include "daemon/src/diagnostics/panic_capture.hpp"
#include "testing/support/crash_server.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::diagnostics {
namespace {

using ::testing::SizeIs;

TEST(CrashSettings, BuiltInDsnIsASecureAddressWithAPublicKey) {
  EXPECT_EQ(kBuiltinDsn.size(), 61u);
  auto dsn = parse_dsn(kBuiltinDsn);
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->scheme, "https");
  EXPECT_TRUE(std::regex_match(dsn->public_key, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(dsn->project, "2");
}

TEST(CrashSettings, DaemonDefaults) {
  testing::Sandbox sandbox;
  // Both variables are removed, so that the values below are the defaults and not the settings of
  // the machine running the test.
  sandbox.unset_env(kDsnVariable);
  sandbox.unset_env("SSL_VERIFY");
  auto settings = crash_settings_from_environment();
  ASSERT_TRUE(settings) << settings.error().to_string();
  EXPECT_EQ(settings->dsn.text, kBuiltinDsn);
  EXPECT_EQ(settings->release, "2.0.15");
  EXPECT_EQ(settings->environment, "production");
  EXPECT_EQ(settings->sample_rate, 1.0);
  EXPECT_EQ(settings->max_breadcrumbs, 100u);
  EXPECT_TRUE(settings->verify_certificates);
  Event event;
  event.server_name = "desk-17";
  event.message = "kept";
  ASSERT_TRUE(settings->before_send);
  // The hook clears the machine's name and must leave the rest of the event alone.
  const Event sent = settings->before_send(event);
  EXPECT_EQ(sent.server_name, "");
  EXPECT_EQ(sent.message, "kept");
}

TEST(CrashSettings, DsnFromEnvironmentEmptyMeansBuiltIn) {
  testing::Sandbox sandbox;
  sandbox.set_env(kDsnVariable, "http://key@127.0.0.1:9/2");
  EXPECT_EQ(crash_settings_from_environment()->dsn.text, "http://key@127.0.0.1:9/2");
  // Set but empty behaves like unset and does not reach the parser.
  sandbox.set_env(kDsnVariable, "");
  EXPECT_EQ(crash_settings_from_environment()->dsn.text, kBuiltinDsn);
  // A well-formed address without a key in front of the host. The error must name the variable,
  // and the built-in DSN must not step in for it.
  sandbox.set_env(kDsnVariable, "https://sentry.halvane.net/2");
  auto settings = crash_settings_from_environment();
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().to_string(),
            "invalid HALVANE_CRASH_DSN: invalid value for DSN: missing public key");
}

TEST(CrashSettings, OnlySslVerifyFalseTurnsTheCertificateCheckOff) {
  testing::Sandbox sandbox;
  sandbox.unset_env(kDsnVariable);
  // The comparison is exact and case-sensitive, so any other text, the empty one included, keeps
  // the check on.
  for (const auto& [value, verify] : {std::pair{"false", false}, {"FALSE", true}, {"0", true}, {"", true}}) {
    sandbox.set_env("SSL_VERIFY", value);
    EXPECT_EQ(crash_settings_from_environment()->verify_certificates, verify) << value;
  }
}

// Each of these runs in a child process: crash reporting, logging and the
// terminate handler are process-wide.
class CrashReportingDeathTest : public ::testing::Test {
 protected:
  CrashReportingDeathTest() {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "HALVANE_LOG", "NO_COLOR"}) {
      sandbox_.unset_env(name);
    }
    // The child's client takes its address from this variable, so it has to be set before the
    // child runs init_crash_reporting.
    sandbox_.set_env(kDsnVariable, server_.dsn());
  }

  testing::Sandbox sandbox_;
  testing::CrashServer server_;
};

TEST_F(CrashReportingDeathTest, UncaughtExceptionIsReportedBeforeTheProcessEndsWith101) {
  // An exception that leaves a thread's function ends in std::terminate. The guard's destructor
  // does not run on that path, so the panic capture itself has to get the report out before it
  // exits with 101.
  EXPECT_EXIT(
      {
        auto guard = init_crash_reporting();
        std::thread([] { throw std::runtime_error("sentry test panic"); }).join();
      },
      ::testing::ExitedWithCode(101), "panic: sentry test panic");

  const auto reports = server_.reports();
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(reports[0]["level"], "fatal");
  EXPECT_EQ(reports[0]["message"], "sentry test panic");
  EXPECT_EQ(reports[0]["release"], "2.0.15");
  EXPECT_FALSE(reports[0].contains("server_name"));
  const auto& exception = reports[0]["exception"]["values"][0];
  // The type arrives as a readable C++ name, not in its mangled form.
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
}

TEST_F(CrashReportingDeathTest, PanicWithoutExceptionIsReportedToo) {
  // No exception is in flight here: panic is called directly, and it must give the same exit code,
  // the same output and one report.
  EXPECT_EXIT(
      {
        auto guard = init_crash_reporting();
        panic("runtime cannot be created");
      },
      ::testing::ExitedWithCode(101), "panic: runtime cannot be created");
  const auto reports = server_.reports();
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(reports[0]["message"], "runtime cannot be created");
}

TEST_F(CrashReportingDeathTest, TaskPanicIsReportedAndTheProcessGoesOn) {
  // The exit code of 0 shows that io.run returned normally although the task threw. std::exit does
  // not destroy local objects, so the guard never closes the client here and the explicit flush
  // has to deliver the report. The task's name and message on standard error show that the earlier
  // reporter still ran after the report was made.
  EXPECT_EXIT(
      {
        auto guard = init_crash_reporting();
        asio::io_context io;
        async::spawn(
            io.get_executor(),
            []() -> asio::awaitable<void> {
              throw std::runtime_error("Failed to install Ctrl+C handler");
              // Never reached, but its presence makes the lambda a coroutine. Without it the
              // exception would be thrown by the call itself, before spawn received a task.
              co_return;
            }(),
            "ctrl_c_watcher");
        io.run();
        guard->client().flush(std::chrono::seconds(10));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "ctrl_c_watcher.*Failed to install Ctrl\\+C handler");

  const auto reports = server_.reports();
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(reports[0]["level"], "fatal");
  EXPECT_EQ(reports[0]["message"], "Failed to install Ctrl+C handler");
  // The name given to spawn is carried in the report's extra data.
  EXPECT_EQ(reports[0]["extra"]["task"], "ctrl_c_watcher");
  EXPECT_FALSE(reports[0].contains("server_name"));
}

TEST_F(CrashReportingDeathTest, DefaultFilterSendsErrorsWithWarningBreadcrumbs) {
  // Logging can be installed only once per process, and a child that inherited it would die in
  // init_logging.
  if (log::enabled(log::Level::Error, "halvane_daemon")) GTEST_SKIP() << "this process has installed logging";
  // The inner block ends the guard before std::exit, which would skip its destructor; that
  // destructor unbinds the client and delivers what is queued.
  EXPECT_EXIT(
      {
        {
          auto guard = init_crash_reporting();
          init_logging();
          log::info("halvane_daemon", "vpn-daemon v{} starting...", "2.0.15");
          log::warn("halvane_daemon::platform::daemon", "Found stale lock");
          log::error("wireguard_nt", "driver said something");
          log::error("halvane_daemon", "Daemon error: {}", "bind failed");
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  const auto reports = server_.reports();
  // Of two errors only the one from the daemon's own target is reported; the "wireguard_nt" error
  // is filtered out.
  ASSERT_THAT(reports, SizeIs(1));
  EXPECT_EQ(reports[0]["message"], "Daemon error: bind failed");
  const auto& crumbs = reports[0]["breadcrumbs"]["values"];
  // The Info line is missing, so the default filter drops it before it can become a breadcrumb.
  // The warning passes, from a target nested under "halvane_daemon".
  ASSERT_THAT(crumbs, SizeIs(1));
  EXPECT_EQ(crumbs[0]["message"], "Found stale lock");
}

TEST_F(CrashReportingDeathTest, SecondLoggingSetUpIsFatal) {
  // Both calls run in the child, so this process is left without logging installed.
  EXPECT_DEATH(
      {
        init_logging();
        init_logging();
      },
      "logging already installed");
}

}  // namespace
}  // namespace halvane::diagnostics
