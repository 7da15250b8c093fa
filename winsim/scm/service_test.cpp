/*
 * Drives the simulated sc and tasklist commands end to end in a sandbox and compares their output,
 * exit codes, and the records and logs they leave. `sc create` writes a record to services.json,
 * `sc start` launches a small test service from it, and that process's status reports land in the
 * record's runtime part. The options on the service's command line select how it misbehaves, and
 * faults.json makes chosen calls or commands fail. A few tests call the service API from the test
 * process itself, to check that outsiders are refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fmt/format.h"
#include "testing/support/sandbox.hpp"
#include "testkit/run.hpp"
#include "windows.h"
#include "winsim/processes.hpp"
#include "winsim/store.hpp"

namespace {

using ::testing::HasSubstr;
using winsim::Json;
using winsim::testkit::run;
using winsim::testkit::RunResult;

// What a process sees of a Windows exit code on Linux: its low byte.
int exit_status(DWORD code) { return static_cast<int>(code & 0xFF); }

// Expected output is compared whole, so the carriage returns and the blank line after the message
// count.
std::string sc_failure(std::string_view api, DWORD code, std::string_view message) {
  return fmt::format("[SC] {} FAILED {}:\r\n\r\n{}\r\n\r\n", api, code, message);
}

// A report as the service process stores it, with both exit codes 0. Type 16 is
// SERVICE_WIN32_OWN_PROCESS, which sc prints in hexadecimal as 10.
Json status(DWORD state, DWORD accepted, DWORD check_point, DWORD wait_hint) {
  return {{"dwServiceType", 16},    {"dwCurrentState", state},        {"dwControlsAccepted", accepted},
          {"dwWin32ExitCode", 0},   {"dwServiceSpecificExitCode", 0}, {"dwCheckPoint", check_point},
          {"dwWaitHint", wait_hint}};
}

class ServiceTest : public ::testing::Test {
 protected:
  // The body runs before sandbox_ is destroyed, so the records can still be read here.
  ~ServiceTest() override {
    // Ends whatever service process a failed test left running.
    auto doc = winsim::read_state("services.json");
    if (!doc) return;
    // Some tests, such as HandlerRefusalFailsTheStop, leave their service running even when they
    // pass, and this loop ends it too.
    for (const auto& [name, record] : doc->items()) {
      const Json runtime = record.value("runtime", Json::object());
      const int pid = runtime.value("pid", 0);
      // A pid of 0 would make kill signal the test's own process group, and the start time keeps a
      // reused pid from being hit.
      if (pid > 0 && winsim::process_alive(pid, runtime.value("process_start_time", std::uint64_t{0}))) {
        kill(pid, SIGKILL);
        // Waiting ensures that the service no longer uses the sandbox when it goes away.
        winsim::testkit::wait_for_exit(pid);
      }
    }
  }

  static std::string service_binary() {
    return (halvane::testing::bin_dir() / "winsim-test-service").string();
  }

  // Registers the test service under `name`, with `options` on its command line.
  void create(const std::string& name, const std::string& options = "") {
    // The quotes keep a binary path with spaces apart from the options after it. A failed ASSERT
    // leaves just this helper, so the test itself goes on to its next step.
    const auto result = run({"sc", "create", name, "binPath=", "\"" + service_binary() + "\" " + options});
    ASSERT_EQ(result.out, "[SC] CreateService SUCCESS\r\n");
    ASSERT_EQ(result.exit_code, 0);
  }

  // Reads the file afresh on each call, so it shows what other processes have written. The name
  // must be in its registered spelling, because at() matches exactly and throws otherwise.
  Json record(const std::string& name) const { return winsim::read_state("services.json")->at(name); }

  // A missing log reads as an empty string, so a test expecting text in it fails on the
  // comparison.
  std::string log(const std::string& name) const {
    std::ifstream in(sandbox_.winsim_dir() / "logs" / (name + ".log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The temporary stream is closed at the end of the statement, so the faults are on disk before
  // the next command starts.
  void write_faults(const std::string& text) const {
    std::ofstream(sandbox_.winsim_dir() / "faults.json") << text;
  }

  // Returns 0 when the output has no PID line, as after a failed start. Tests that go on to signal
  // the process check for that first, since kill with 0 would hit the test's own group.
  static int pid_in(const RunResult& result) {
    const std::string label = "PID                : ";
    const size_t at = result.out.find(label);
    return at == std::string::npos ? 0 : std::atoi(result.out.c_str() + at + label.size());
  }

  halvane::testing::Sandbox sandbox_;
};

TEST_F(ServiceTest, CreateConfigAndQueryKeepTheRegistration) {
  create("HalvaneVpnDaemon", "--service");
  // Differs from the registered name in case alone, so it must count as a duplicate. The exit
  // status is the low byte: 1073 = 4 * 256 + 49 gives 49.
  const auto duplicate = run({"sc", "create", "halvanevpndaemon", "binPath=", "x"});
  EXPECT_EQ(duplicate.out, sc_failure("CreateService", 1073, "The specified service already exists."));
  EXPECT_EQ(duplicate.exit_code, exit_status(1073));

  // Before its first start a service is stopped with 1077, that is 0x435, Windows' code for a
  // service that was never started.
  const auto query = run({"sc", "query", "HalvaneVpnDaemon"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_EQ(query.out,
            "\r\nSERVICE_NAME: HalvaneVpnDaemon\r\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
            "        STATE              : 1  STOPPED \r\n"
            "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n"
            "        WIN32_EXIT_CODE    : 1077  (0x435)\r\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
            "        CHECKPOINT         : 0x0\r\n"
            "        WAIT_HINT          : 0x0\r\n");

  // Just the start type and display name are given; the binary path checked below must survive the
  // change.
  const auto config =
      run({"sc", "config", "HalvaneVpnDaemon", "start=", "disabled", "DisplayName=", "Halvane VPN"});
  EXPECT_EQ(config.out, "[SC] ChangeServiceConfig SUCCESS\r\n");
  const auto qc = run({"sc", "qc", "HalvaneVpnDaemon"});
  EXPECT_THAT(qc.out, HasSubstr("        START_TYPE         : 4   DISABLED\r\n"));
  EXPECT_THAT(qc.out, HasSubstr("        DISPLAY_NAME       : Halvane VPN\r\n"));
  EXPECT_THAT(qc.out, HasSubstr("        BINARY_PATH_NAME   : \"" + service_binary() + "\" --service\r\n"));

  // The binary exists, so the refusal comes from the disabled start type.
  const auto start = run({"sc", "start", "HalvaneVpnDaemon"});
  EXPECT_EQ(
      start.out,
      sc_failure("StartService", 1058,
                 "The service cannot be started, either because it is disabled or because it has no enabled "
                 "devices associated with it."));
  EXPECT_EQ(start.exit_code, exit_status(1058));
}

TEST_F(ServiceTest, UnknownServiceFailsWithOpenService) {
  const std::string message = "The specified service does not exist as an installed service.";
  // A query names its failing call differently from the four commands below, which share the plain
  // OpenService text.
  const auto query = run({"sc", "query", "Nope"});
  EXPECT_EQ(query.out, sc_failure("EnumQueryServicesStatus:OpenService", 1060, message));
  EXPECT_EQ(query.exit_code, exit_status(1060));
  for (const char* command : {"start", "stop", "qc", "delete"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run({"sc", command, "Nope"}).out, sc_failure("OpenService", 1060, message));
  }
}

TEST_F(ServiceTest, StartRunsServiceMainAndStopReachesTheHandler) {
  create("Svc");
  // The typed "svc" comes back in the output, while the service's main function gets the
  // registered "Svc" as its first argument, followed by those given here. "two words" must arrive
  // as one argument.
  const auto start = run({"sc", "start", "svc", "first", "two words"});
  ASSERT_EQ(start.exit_code, 0) << start.out;
  const int pid = pid_in(start);
  EXPECT_EQ(pid, record("Svc")["runtime"]["pid"]);
  EXPECT_EQ(start.out,
            "\r\nSERVICE_NAME: svc\r\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
            "        STATE              : 4  RUNNING \r\n"
            "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
            "        CHECKPOINT         : 0x0\r\n"
            "        WAIT_HINT          : 0x0\r\n" +
                fmt::format("        PID                : {}\r\n", pid) +
                "        FLAGS              : \r\n");
  EXPECT_THAT(log("Svc"), HasSubstr(R"(ServiceMain ["Svc","first","two words"])"));

  const auto again = run({"sc", "start", "Svc"});
  EXPECT_EQ(again.out, sc_failure("StartService", 1056, "An instance of the service is already running."));
  EXPECT_EQ(again.exit_code, exit_status(1056));

  const auto stop = run({"sc", "stop", "Svc"});
  EXPECT_EQ(stop.exit_code, 0) << stop.out;
  // The handler reports a pending stop and then the final one, and the command may read the record
  // after either, so both states are accepted.
  EXPECT_THAT(stop.out, ::testing::ContainsRegex("STATE              : (3  STOP_PENDING|1  STOPPED) \r\n"));
  EXPECT_THAT(stop.out, ::testing::Not(HasSubstr("PID")));
  // `sc stop` can return before the service's last report, so the record is read only after the
  // process has gone.
  ASSERT_TRUE(winsim::testkit::wait_for_exit(pid));

  // The reports must be exactly these, in order: running, a pending stop that accepts no controls
  // with check point 1 and a 3000 ms wait hint, then stopped.
  EXPECT_EQ(record("Svc")["runtime"]["status_reports"],
            Json::array({status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0),
                         status(SERVICE_STOP_PENDING, 0, 1, 3000), status(SERVICE_STOPPED, 0, 0, 0)}));
  EXPECT_THAT(run({"sc", "query", "Svc"}).out, HasSubstr("STATE              : 1  STOPPED \r\n"));
  const auto stopped = run({"sc", "stop", "Svc"});
  EXPECT_EQ(stopped.out, sc_failure("ControlService", 1062, "The service has not been started."));
  EXPECT_EQ(stopped.exit_code, exit_status(1062));
}

TEST_F(ServiceTest, HandlerRefusalFailsTheStop) {
  // The option makes the handler answer the stop with 120. sc must pass that error on, and the
  // service must stay running. As 120 fits in one byte, the exit status is the code itself.
  create("Svc", "--stop-answer=120");
  ASSERT_EQ(run({"sc", "start", "Svc"}).exit_code, 0);
  const auto stop = run({"sc", "stop", "Svc"});
  EXPECT_EQ(stop.out, sc_failure("ControlService", 120, "This function is not supported on this system."));
  EXPECT_EQ(stop.exit_code, 120);
  EXPECT_THAT(run({"sc", "query", "Svc"}).out, HasSubstr("4  RUNNING"));
}

TEST_F(ServiceTest, ProcessEndingWithoutStoppedShowsProcessAborted) {
  create("Svc");
  const int pid = pid_in(run({"sc", "start", "Svc"}));
  ASSERT_GT(pid, 0);
  // SIGKILL cannot be caught, so the service has no chance to report its stop. The next query
  // finds the process gone and shows the service stopped with 1067, or 0x42b.
  kill(pid, SIGKILL);
  ASSERT_TRUE(winsim::testkit::wait_for_exit(pid));
  const auto query = run({"sc", "queryex", "Svc"});
  EXPECT_THAT(query.out, HasSubstr("STATE              : 1  STOPPED \r\n"));
  EXPECT_THAT(query.out, HasSubstr("WIN32_EXIT_CODE    : 1067  (0x42b)\r\n"));
  EXPECT_THAT(query.out, HasSubstr("PID                : 0\r\n"));
}

TEST_F(ServiceTest, StartsAWindowsPathFromTheSimulatedDrive) {
  const auto folder = sandbox_.winsim_dir() / "drive_c" / "Program Files" / "Halvane";
  std::filesystem::create_directories(folder);
  // The link has no .exe although the registered path does, so the start must find the program
  // without the suffix. tasklist must still show the Windows name.
  std::filesystem::create_symlink(service_binary(), folder / "halvanevpn-daemon");
  const auto created = run(
      {"sc", "create", "Svc", "binPath=", R"("C:\Program Files\Halvane\halvanevpn-daemon.exe" --service)"});
  ASSERT_EQ(created.exit_code, 0);
  const int pid = pid_in(run({"sc", "start", "Svc"}));
  ASSERT_GT(pid, 0);
  const auto tasks = run({"tasklist", "/NH", "/FI", fmt::format("PID eq {}", pid)});
  // The 21-character image name is padded to 25 columns, and the pid is right-aligned in 8 after a
  // space.
  EXPECT_TRUE(tasks.out.starts_with(fmt::format("\r\n{:<25} {:>8} ", "halvanevpn-daemon.exe", pid)))
      << tasks.out;
}

TEST_F(ServiceTest, MissingProgramFailsTheStart) {
  // Registration accepts a path that does not exist; it is looked for at the start, which fails
  // with 2 and leaves the service stopped.
  ASSERT_EQ(run({"sc", "create", "Svc", "binPath=", "/nonexistent/svc.exe"}).exit_code, 0);
  const auto start = run({"sc", "start", "Svc"});
  EXPECT_EQ(start.out, sc_failure("StartService", 2, "The system cannot find the file specified."));
  EXPECT_EQ(start.exit_code, 2);
  EXPECT_THAT(run({"sc", "query", "Svc"}).out, HasSubstr("1  STOPPED"));
}

TEST_F(ServiceTest, StartTimesOutWhenTheServiceNeverConnects) {
  // Set before the start so that the command waits 300 ms for a service that does not connect to
  // the dispatcher.
  sandbox_.set_env("HALVANE_WINSIM_SCM_TIMEOUT_MS", "300");
  create("Svc", "--no-dispatcher");
  const auto start = run({"sc", "start", "Svc"});
  EXPECT_EQ(start.out,
            sc_failure("StartService", 1053,
                       "The service did not respond to the start or control request in a timely fashion."));
  EXPECT_EQ(start.exit_code, exit_status(1053));
}

TEST_F(ServiceTest, DeletingARunningServiceWaitsForItsStop) {
  create("Svc");
  const int pid = pid_in(run({"sc", "start", "Svc"}));
  // Deleting a running service marks its record instead of removing it. That is why a second
  // delete fails with 1072 and the query after it still shows the service running.
  EXPECT_EQ(run({"sc", "delete", "Svc"}).out, "[SC] DeleteService SUCCESS\r\n");
  EXPECT_THAT(run({"sc", "delete", "Svc"}).out, HasSubstr("FAILED 1072:"));
  EXPECT_THAT(run({"sc", "query", "Svc"}).out, HasSubstr("4  RUNNING"));
  ASSERT_EQ(run({"sc", "stop", "Svc"}).exit_code, 0);
  // The record can go once the service has stopped, so the last query must no longer find it and
  // fails with 1060.
  ASSERT_TRUE(winsim::testkit::wait_for_exit(pid));
  EXPECT_THAT(run({"sc", "query", "Svc"}).out, HasSubstr("FAILED 1060:"));
}

TEST_F(ServiceTest, HandlerUnderAnotherNameIsRefused) {
  // The service registers its handler under a name that is not its own. The call fails with 1060
  // inside the service, while sc sees just a process that ended and reports 1067.
  create("Svc", "--handler-name=Other");
  const auto start = run({"sc", "start", "Svc"});
  EXPECT_EQ(start.out, sc_failure("StartService", 1067, "The process terminated unexpectedly."));
  EXPECT_THAT(log("Svc"), HasSubstr("RegisterServiceCtrlHandlerExW failed 1060"));
}

TEST_F(ServiceTest, DispatcherRefusesAProcessNotStartedByTheScm) {
  // An entry of nulls ends the table. The main function is empty because the dispatcher must
  // refuse before it would be called.
  const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"Svc"), [](DWORD, LPWSTR*) {}},
                                        {nullptr, nullptr}};
  // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));

  // A service's variables copied into another process do not make it the service.
  create("Svc");
  const int pid = pid_in(run({"sc", "start", "Svc"}));
  ASSERT_GT(pid, 0);
  // Both values are the genuine ones of a running service, but this process is not the one that
  // the start launched, so they must not be enough.
  sandbox_.set_env("HALVANE_WINSIM_SERVICE", "Svc");
  sandbox_.set_env("HALVANE_WINSIM_SERVICE_NONCE", record("Svc")["runtime"]["nonce"]);
  SetLastError(0);
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));

  // The service binary run directly, without `sc start`, gets the same refusal and exits with 1.
  const auto console = run({service_binary()});
  EXPECT_EQ(console.out, "StartServiceCtrlDispatcherW failed 1063\n");
  EXPECT_EQ(console.exit_code, 1);
}

TEST_F(ServiceTest, StatusCallsOutsideAServiceAreRefused) {
  SetLastError(0);
  EXPECT_EQ(RegisterServiceCtrlHandlerExW(
                u"Svc", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  SERVICE_STATUS report{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  // The address of a local variable stands for a handle that was not handed out; it must be
  // refused as invalid.
  EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(&report), &report));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ServiceTest, InjectedStatusFaultReachesTheService) {
  create("Svc");
  // The service's first status report fails with 5. It then ends, which sc shows as 1067, and the
  // refused report must not appear in the record.
  write_faults(R"({"SetServiceStatus": {"nth": 1, "error": 5}})");
  const auto start = run({"sc", "start", "Svc"});
  EXPECT_EQ(start.out, sc_failure("StartService", 1067, "The process terminated unexpectedly."));
  EXPECT_THAT(log("Svc"), HasSubstr("SetServiceStatus failed 5"));
  EXPECT_EQ(record("Svc")["runtime"]["status_reports"], Json::array());
  // The count is written back to faults.json by the service's process, and 1 shows that it did not
  // try to report again.
  EXPECT_EQ(winsim::read_state("faults.json")->at("SetServiceStatus").at("calls"), 1);
}

TEST_F(ServiceTest, InjectedToolFaultFailsTheCommand) {
  create("Svc");
  // These keys name commands, not API functions, so the fault strikes in sc itself and before any
  // service process exists.
  write_faults(R"({"sc query": {"error": 5}, "sc start": {"error": 1053}})");
  EXPECT_EQ(run({"sc", "query", "Svc"}).out,
            sc_failure("EnumQueryServicesStatus:OpenService", 5, "Access is denied."));
  const auto start = run({"sc", "start", "Svc"});
  EXPECT_EQ(start.out,
            sc_failure("StartService", 1053,
                       "The service did not respond to the start or control request in a timely fashion."));
  // A started service has a nonce in its runtime record, so its absence tells this injected 1053
  // from a real timeout, whose output is the same.
  EXPECT_FALSE(record("Svc")["runtime"].contains("nonce")) << "the service was not started";
}

}  // namespace
