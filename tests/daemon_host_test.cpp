// The daemon as a program: modes, single instance, logging filter, crash
// reports, and the service host under the stand-in Service Control Manager.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "command_line.hpp"
#include "proto/codec.hpp"
#include "testing/support/child_process.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/crash_server.hpp"
#include "testing/support/python_server.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane {
namespace {

using namespace std::chrono_literals;

class DaemonHostTest : public ::testing::Test {
 protected:
  // The data members are already built when this body runs, so the crash server's address and the
  // port text are there to hand over. `HALVANE_LOG` is unset so that a test starts with the
  // default filter; tests that look for informational lines set it to "info" themselves.
  DaemonHostTest() {
    box.set_env("HALVANE_CRASH_DSN", crash.dsn());
    box.set_env("NO_COLOR", "1");
    box.unset_env("HALVANE_LOG");
    box.set_env("HALVANE_GRPC_PORT", port_text);
  }

  // Blocks until the daemon exits or 30 s pass, so it suits only runs that end on their own. A run
  // that could not be made is recorded as a test failure and gives a default `Output`, which lets
  // the caller's checks go on without touching a missing value.
  process::Output run_daemon(std::vector<std::string> args) {
    auto out = process::run(
        {.program = daemon.string(), .args = std::move(args), .search_path = false, .timeout = 30s});
    EXPECT_TRUE(out) << out.error().to_string();
    return out.value_or(process::Output{});
  }
  // Any failed read gives "<missing>" instead of an error. The text can match neither a PID nor a
  // 64-character token, so a comparison fails and shows the reason in its message.
  std::string read(const std::filesystem::path& path) {
    return fs::read_file_no_follow(path).value_or("<missing>");
  }
  std::filesystem::path lock_file() const { return box.local_app_data() / "halvane-daemon.lock"; }
  std::filesystem::path pid_file() const { return box.local_app_data() / "halvane-daemon.pid"; }
  // The token lives under the program data folder, while the lock and PID files lie in the local
  // application data folder. A stopped daemon removes those two but leaves the token.
  std::filesystem::path token_file() const { return box.program_data() / "Halvane" / "run" / "auth_token"; }

  testing::Sandbox box;
  testing::CrashServer crash;
  const std::uint16_t port = testing::free_local_port();
  // Has to stay declared after `port`, because members are initialised in the order of their
  // declaration and this one is made from it.
  const std::string port_text = std::to_string(port);
  const std::filesystem::path daemon = testing::bin_dir() / "halvanevpn-daemon";
};

TEST_F(DaemonHostTest, HelpAndVersionPrintTheirTextsWithoutAnySetUp) {
  box.set_env("HALVANE_CRASH_DSN", "not a dsn");  // would be fatal if crash reporting were set up
  for (const char* word : {"help", "--help", "-h"}) {
    // The extra word shows that arguments after the help word change nothing. Output is compared
    // for equality, so a single log line on standard output would fail the test as well.
    const auto out = run_daemon({word, "ignored"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_bytes, daemon::usage_text());
  }
  for (const char* word : {"version", "--version", "-V"}) {
    const auto out = run_daemon({word});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_bytes, "vpn-daemon v2.0.15\n");
  }
}

// Started from a console, the process has no Service Control Manager to connect to. The same
// failure text must reach both the log on standard output and the crash event.
TEST_F(DaemonHostTest, ServiceModeFromAConsoleFailsAndReportsOneCrashEvent) {
  const auto out = run_daemon({"--service"});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.stdout_bytes.find("halvane_daemon: Failed to run as service: IO error in winapi call"),
            std::string::npos)
      << out.stdout_bytes;

  const auto reports = crash.wait_for_reports(1, 10s);
  // Stops the test here when the count is wrong, since the next line indexes the first report.
  ASSERT_EQ(reports.size(), 1u);
  const auto& event = reports[0];
  EXPECT_EQ(event["message"], "Failed to run as service: IO error in winapi call") << event.dump();
  EXPECT_EQ(event["release"], "2.0.15");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["level"], "error");
  // The event may lack the name or carry an empty one, so no host name is sent. `contains` has to
  // come first: the event is const, and `[]` on a const JSON object requires the key to exist.
  EXPECT_TRUE(!event.contains("server_name") || event["server_name"] == "") << event.dump();
}

TEST_F(DaemonHostTest, ASecondCopyIsRefusedWhileTheFirstKeepsItsFiles) {
  box.set_env("HALVANE_LOG", "info");
  testing::ChildProcess first(daemon, {});
  ASSERT_TRUE(first.wait_for_output("Daemon initialized, starting gRPC server...")) << first.output();
  // The element type is spelled out because one entry is a `std::string` and the others are
  // literals, a mix from which no list type can be deduced.
  for (const std::string& line : std::vector<std::string>{
           "halvane_daemon: vpn-daemon v2.0.15 starting...", "Brand: Halvane (prefix=halvane)",
           "App prefix: halvane", "gRPC port: " + port_text, "Debug mode: false",
           "Acquired single-instance lock: ", "Created PID file: "}) {
    EXPECT_NE(first.output().find(line), std::string::npos) << line;
  }
  const std::string first_pid = std::to_string(first.pid());
  // The lock file holds the bare decimal PID without a newline, and the refusal below quotes the
  // same number.
  EXPECT_EQ(read(lock_file()), first_pid);

  // Only the second copy is affected, as the first already runs with its own environment. Under
  // the default filter its errors must still appear and its INFO lines must not.
  box.unset_env("HALVANE_LOG");
  const auto second = run_daemon({});
  EXPECT_EQ(second.exit_code, 1);
  // The refusal is expected twice in the output, once from the initialisation step and once from
  // the outer error handler, each with its own prefix.
  const std::string refusal = "Another instance is already running (PID: " + first_pid + ")";
  EXPECT_NE(second.stdout_bytes.find("halvane_daemon: Failed to initialize daemon: " + refusal),
            std::string::npos)
      << second.stdout_bytes;
  EXPECT_NE(second.stdout_bytes.find("halvane_daemon: Daemon error: " + refusal), std::string::npos);
  EXPECT_EQ(second.stdout_bytes.find("INFO"), std::string::npos) << "the default filter passes no INFO line";
  // A refused copy must not clean up on its way out: removing either file would take away the
  // running daemon's claim and let a third copy start.
  EXPECT_EQ(read(lock_file()), first_pid);
  EXPECT_EQ(read(pid_file()), first_pid);

  // SIGINT has to lead to an orderly stop: exit code 0, the shutdown lines in the log, and both
  // files gone.
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0);
  for (const char* line :
       {"Received Ctrl+C, initiating graceful shutdown...", "Shutdown signal received", "Shutting down...",
        "Removed PID file: ", "Released single-instance lock: ", "Daemon stopped gracefully"}) {
    EXPECT_NE(first.output().find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST_F(DaemonHostTest, RunBareItKeepsItsFilesInTheDefaultMachinesProgramData) {
  const std::filesystem::path temp = box.root() / "tmp";
  std::filesystem::create_directories(temp);
  box.set_env("TMPDIR", temp.string());
  box.set_env("HALVANE_LOG", "info");
  // With every override gone the daemon has to work out its folders from the temporary directory
  // alone, so the fixture's path helpers don't apply here and the paths are built by hand.
  for (const char* variable : {"HALVANE_WINSIM_DIR", "PROGRAMDATA", "LOCALAPPDATA", "APPDATA"})
    box.unset_env(variable);
  const std::filesystem::path program_data = temp / "halvane-winsim" / "drive_c" / "ProgramData";

  testing::ChildProcess bare(daemon, {});
  ASSERT_TRUE(bare.wait_for_output("Auth token written to ")) << bare.output();
  // Without a local application data folder the lock file lies directly in ProgramData, not in the
  // product's folder below it.
  EXPECT_EQ(read(program_data / "halvane-daemon.lock"), std::to_string(bare.pid()));
  EXPECT_EQ(read(program_data / "Halvane" / "run" / "auth_token").size(), 64u);
  bare.signal(SIGINT);
  EXPECT_EQ(bare.wait(), 0) << bare.output();
  EXPECT_FALSE(std::filesystem::exists(program_data / "halvane-daemon.lock"));
}

TEST_F(DaemonHostTest, LogLinesToAPipeCarryNoColour) {
  // Colour must be left out because the output is a pipe, so the variable that would also turn it
  // off is taken away.
  box.unset_env("NO_COLOR");
  const auto out = run_daemon({"--service"});
  // Proves that a log line was printed at all; the search for the escape character that starts a
  // colour sequence would pass on empty output too.
  EXPECT_NE(out.stdout_bytes.find("Failed to run as service"), std::string::npos) << out.stdout_bytes;
  EXPECT_EQ(out.stdout_bytes.find('\x1b'), std::string::npos) << out.stdout_bytes;
}

TEST_F(DaemonHostTest, CrashReportTestDeliversOneFatalReportAndEndsWith101) {
  const auto out = run_daemon({"sentry-test"});
  EXPECT_EQ(out.exit_code, 101);
  EXPECT_NE(out.stderr_bytes.find("sentry test panic — if you see this in Sentry, it works!"),
            std::string::npos)
      << out.stderr_bytes;
  const auto reports = crash.wait_for_reports(1, 10s);
  ASSERT_EQ(reports.size(), 1u);
  // This deliberate crash is reported as "fatal", whereas a service that cannot start is reported
  // as an "error".
  EXPECT_EQ(reports[0]["level"], "fatal");
  EXPECT_EQ(reports[0]["release"], "2.0.15");
}

// A listening socket that holds a port on 127.0.0.1 for as long as it lives.
class PortHolder {
 public:
  // The port is taken once the constructor returns, so it must run before the daemon starts. A
  // failed bind or listen is recorded as a test failure but does not stop the test.
  explicit PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port and address go in network byte order. Without `htons` a little-endian machine would
    // take port 50000 (0xC350) for 20675 (0x50C3) and hold the wrong one.
    address.sin_port = htons(port);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  ~PortHolder() { ::close(fd_); }

 private:
  int fd_;
};

TEST_F(DaemonHostTest, ServesTheControlServiceToHoldersOfTheTokenFile) {
  box.set_env("HALVANE_LOG", "info");
  testing::ChildProcess daemon_process(daemon, {});
  // The token can be read only after this line appears; reading earlier could find no file.
  ASSERT_TRUE(daemon_process.wait_for_output("Auth token written to ")) << daemon_process.output();
  EXPECT_NE(daemon_process.output().find("gRPC server starting on 127.0.0.1:" + port_text),
            std::string::npos);
  const std::string token = read(token_file());
  ASSERT_EQ(token.size(), 64u) << token;

  testing::ControlClient client(port);
  // The one request message is empty, which is how a request without fields is encoded. The answer
  // must name the very process started above, for example {"pid":4321}.
  const auto pid = client.call("/pelorine.VPN/SystemPid", {""}, {.token = token});
  ASSERT_EQ(pid.code, grpc::StatusCode::OK) << pid.message;
  ASSERT_EQ(pid.responses.size(), 1u);
  const auto response = proto::decode<proto::Response>(pid.responses[0]);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->command, "system-pid");
  EXPECT_EQ(response->payload, "{\"pid\":" + std::to_string(daemon_process.pid()) + "}");

  // The same call without the token must end with a status only and no response, so the PID does
  // not leak to a caller who cannot read the file.
  const auto refused = client.call("/pelorine.VPN/SystemPid", {""}, {});
  EXPECT_EQ(refused.code, grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(refused.message, "Missing auth token");
  EXPECT_TRUE(refused.responses.empty());

  daemon_process.signal(SIGINT);
  EXPECT_EQ(daemon_process.wait(), 0);
  EXPECT_EQ(read(token_file()), token) << "the token file outlives the run";
}

TEST_F(DaemonHostTest, AControlServerThatCannotBindFailsTheStartAndKeepsTheRunningToken) {
  std::filesystem::create_directories(token_file().parent_path());
  // A known text stands in for the token of a daemon already running. It survives only if the new
  // daemon binds its port before it writes a token; the other order would lock out the running
  // daemon's clients.
  ASSERT_TRUE(fs::write_file_atomic(token_file(), "running daemon's token"));
  const PortHolder taken(port);

  const auto out = run_daemon({});
  EXPECT_EQ(out.exit_code, 1);
  const std::string failure = "Failed to bind the control server to 127.0.0.1:" + port_text;
  EXPECT_NE(out.stdout_bytes.find("halvane_daemon: Server error: " + failure), std::string::npos)
      << out.stdout_bytes;
  EXPECT_NE(out.stdout_bytes.find("halvane_daemon: Daemon error: " + failure), std::string::npos);
  EXPECT_EQ(read(token_file()), "running daemon's token");
  // A start that fails late must still undo its earlier steps, the lock and the PID file.
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST_F(DaemonHostTest, TheStartScriptStopsWithTheDaemonsMessageWhenTheDaemonCannotStart) {
  const PortHolder taken(port);
  const std::filesystem::path run = box.root() / "run";
  box.set_env("HALVANE_BUILD_DIR", testing::bin_dir().parent_path().string());
  box.set_env("HALVANE_RUN_DIR", run.string());
  box.set_env("DISPLAY", ":97");  // a window is asked for, and must never be opened
  // Goes up two folders from the helper script and down again: /a/b/crash_server.py leads to
  // /a/scripts/start.
  const std::filesystem::path script = testing::testing_script("crash_server.py").parent_path().parent_path() /
                                       "scripts" / "start";
  auto out = process::run({.program = "bash", .args = {script.string()}, .timeout = 120s});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->exit_code, 1) << out->stdout_bytes << out->stderr_bytes;
  EXPECT_NE(out->stderr_bytes.find("scripts/start: the daemon did not start (exit code 1): Failed to bind the "
                                   "control server to 127.0.0.1:" + port_text),
            std::string::npos)
      << out->stderr_bytes;
  EXPECT_EQ(out->stdout_bytes.find("Invalid auth token"), std::string::npos);
  // Nothing the script started is left: the crash service names the run folder on its command line.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // /proc also holds entries that are not processes, and a process may end while the loop runs.
    // Both give no value and are passed over.
    const auto command_line = fs::read_file_no_follow(entry.path() / "cmdline");
    if (command_line) {
      EXPECT_EQ(command_line->find(run.string()), std::string::npos) << *command_line;
    }
  }
}

TEST_F(DaemonHostTest, AnUnwritableTokenFailsTheStart) {
  // Puts a non-empty folder where the token file belongs. No file can be written or renamed over
  // it, and unlike permission bits this stops root too.
  std::filesystem::create_directories(token_file() / "in-the-way");
  const auto out = run_daemon({});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.stdout_bytes.find("Server error: Failed to write auth token to " + token_file().string()),
            std::string::npos)
      << out.stdout_bytes;
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

TEST_F(DaemonHostTest, FoldersPlantedByAnotherUserAreMovedAsideAndTheDaemonStartsWithItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  namespace fsys = std::filesystem;
  const fsys::path product = box.program_data() / "Halvane";
  fsys::create_directories(token_file().parent_path());
  // The planted token has the right length, so the daemon cannot tell it from its own by size; the
  // owner of the folders has to decide.
  ASSERT_TRUE(fs::write_file_atomic(token_file(), std::string(64, 'a')));
  for (const auto& path : {product, token_file().parent_path(), token_file()})
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ::chmod(product.c_str(), 0777);

  box.set_env("HALVANE_LOG", "info");
  testing::ChildProcess started(daemon, {});
  ASSERT_TRUE(started.wait_for_output("Auth token written to ")) << started.output();
  EXPECT_NE(started.output().find("Auth token directory " + product.string() + " was not the daemon's own"),
            std::string::npos)
      << started.output();
  const std::string token = read(token_file());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, std::string(64, 'a')) << "the planted token is never taken as the daemon's";
  for (const auto& folder : {product, token_file().parent_path()}) {
    struct stat info {};
    // `lstat` does not follow links, so a symbolic link left in place of a folder would be
    // examined itself and fail the mode check.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << folder;
    // The mask drops the file type bits: a folder's 040755 becomes 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
  }
  testing::ControlClient client(port);
  const auto answered = client.call("/pelorine.VPN/SystemPid", {""}, {.token = token});
  EXPECT_EQ(answered.code, grpc::StatusCode::OK) << answered.message;

  started.signal(SIGINT);
  EXPECT_EQ(started.wait(), 0) << started.output();
}

TEST_F(DaemonHostTest, ADaemonWhoseOutputWasClosedStillStopsInOrderOnCtrlC) {
  box.set_env("HALVANE_LOG", "info");
  int out[2];
  // Close-on-exec keeps the original pipe ends out of the daemon, while the copies made by `dup2`
  // stay open. If the daemon inherited the read end, the pipe would still have a reader after the
  // test closed its own, and writes would not fail.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  // The child only redirects its output and replaces itself. If that fails, `_exit` leaves without
  // running the test program's exit handlers or flushing its buffers a second time.
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execl(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  // Searches all the output collected so far, because the text may be split between two reads. The
  // search comes before the read, so the loop does not block again once the text is there. It also
  // ends when the daemon dies, which works because the parent has closed its own write end.
  for (ssize_t got; output.find("Auth token written to ") == std::string::npos &&
                    (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(got));
  ASSERT_NE(output.find("Auth token written to "), std::string::npos) << output;
  ::close(out[0]);  // what reads the log ends first, as "tee" does on Ctrl+C

  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The shutdown lines now go to a pipe without a reader. A daemon killed by SIGPIPE would show up
  // here as ended by a signal, and its files would be left behind.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

// Runs `sc` by name and, like `run_daemon`, turns a run that could not be made into a recorded
// failure and a default `Output`.
process::Output sc(std::vector<std::string> args) {
  auto out = process::run({.program = "sc", .args = std::move(args), .timeout = 60s});
  EXPECT_TRUE(out) << out.error().to_string();
  return out.value_or(process::Output{});
}

TEST_F(DaemonHostTest, RunsUnderTheServiceControlManagerUntilStopped) {
  box.set_env("HALVANE_LOG", "info");
  // `sc` takes an option such as "binPath=" and its value as two arguments. The program and its
  // "--service" switch together form one value.
  ASSERT_EQ(sc({"create", "HalvaneVpnDaemon", "binPath=", daemon.string() + " --service", "start=", "auto"})
                .exit_code,
            0);
  const auto started = sc({"start", "HalvaneVpnDaemon"});
  ASSERT_EQ(started.exit_code, 0) << started.stdout_bytes;
  EXPECT_NE(started.stdout_bytes.find("STATE              : 4  RUNNING"), std::string::npos)
      << started.stdout_bytes;

  // The service can be reported as running before its PID file exists, so the file is polled for.
  // The 20 s also cover the wait for the stop further down.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(pid_file()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file()));
  const std::string service_pid = read(pid_file());

  EXPECT_EQ(sc({"stop", "HalvaneVpnDaemon"}).exit_code, 0);
  std::string query;
  // The stop request may return before the service has ended. The last answer is kept, so the
  // check after the loop has something to show if time runs out.
  while (query.find("1  STOPPED") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    query = sc({"query", "HalvaneVpnDaemon"}).stdout_bytes;
  }
  EXPECT_NE(query.find("WIN32_EXIT_CODE    : 0  (0x0)"), std::string::npos) << query;
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));

  const auto services = nlohmann::json::parse(read(box.winsim_dir() / "services.json"));
  const auto& reports = services["HalvaneVpnDaemon"]["runtime"]["status_reports"];
  // Exactly two status reports are expected, running and then stopped, with no pending state
  // between them.
  ASSERT_EQ(reports.size(), 2u) << reports.dump();
  EXPECT_EQ(reports[0]["dwServiceType"], 0x10);
  EXPECT_EQ(reports[0]["dwCurrentState"], 4);
  // 5 is the stop control (1) plus the shutdown control (4). Once stopped, the service accepts
  // none.
  EXPECT_EQ(reports[0]["dwControlsAccepted"], 5);
  EXPECT_EQ(reports[1]["dwCurrentState"], 1);
  EXPECT_EQ(reports[1]["dwControlsAccepted"], 0);
  EXPECT_EQ(reports[1]["dwWin32ExitCode"], 0);

  const std::string log = read(box.winsim_dir() / "logs" / "HalvaneVpnDaemon.log");
  for (const std::string& line :
       std::vector<std::string>{"Windows service started, listening on port " + port_text,
                                "Received service stop/shutdown request", "Service stop requested",
                                "Service shutting down...", "Removed PID file: "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("Brand: "), std::string::npos) << "the service body does not log the configuration";
  EXPECT_EQ(log.find(service_pid.empty() ? "-" : "Another instance"), std::string::npos);
}

TEST_F(DaemonHostTest, AServiceWhoseControlServerFailsStopsWithAServiceSpecificError) {
  const PortHolder taken(port);
  ASSERT_EQ(sc({"create", "HalvaneVpnDaemon", "binPath=", daemon.string() + " --service"}).exit_code, 0);
  // The start itself succeeds although the port is taken, because the service fails only after the
  // manager has launched it. The failure therefore has to be read from later queries.
  ASSERT_EQ(sc({"start", "HalvaneVpnDaemon"}).exit_code, 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string query;
  while (query.find("1  STOPPED") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    query = sc({"query", "HalvaneVpnDaemon"}).stdout_bytes;
  }
  // 1066 is the Windows code saying that the service gave an error of its own; the actual value,
  // 1, is in the service-specific field checked below.
  EXPECT_NE(query.find("WIN32_EXIT_CODE    : 1066"), std::string::npos) << query;
  const auto services = nlohmann::json::parse(read(box.winsim_dir() / "services.json"));
  // Takes the last report, so the check does not depend on how many came before it.
  const auto& stopped = services["HalvaneVpnDaemon"]["runtime"]["status_reports"].back();
  EXPECT_EQ(stopped["dwCurrentState"], 1);
  EXPECT_EQ(stopped["dwWin32ExitCode"], 1066);
  EXPECT_EQ(stopped["dwServiceSpecificExitCode"], 1);
  const std::string log = read(box.winsim_dir() / "logs" / "HalvaneVpnDaemon.log");
  EXPECT_NE(log.find("Server error: Failed to bind the control server to 127.0.0.1:" + port_text),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace halvane
