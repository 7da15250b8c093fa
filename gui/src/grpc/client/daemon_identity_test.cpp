// Nothing goes to a listener on the daemon's port that is not the daemon: the owner of the port
// must be the daemon's service, or the process the daemon recorded where only SYSTEM and the
// administrators may write; both are told by what a standard user may ask of the system.

#include "grpc/client/daemon_identity.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sys/stat.h>

#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/daemon_process_record.hpp"
#include "base/paths.hpp"
#include "grpc/client/daemon_record_check.hpp"
#include "grpc/client/daemon_service_check.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "state/app_state.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/fake_daemon.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/processes.hpp"
#include "winsim/scm.hpp"
#include "winsim/store.hpp"

namespace halvane::gui {
namespace {

using namespace std::chrono_literals;

// The folder counts as much as the file name, so the same name under /tmp is another file. Only a
// final ".exe" may be left out: "halvanevpn-daemon.exe.bak" stays a different name. A "./" inside
// the path makes no difference.
TEST(DaemonIdentity, ExecutablesCompareAsWindowsNamesThem) {
  EXPECT_TRUE(same_executable("/opt/Halvane/halvanevpn-daemon.exe", "/opt/Halvane/HalvaneVPN-Daemon"));
  EXPECT_TRUE(same_executable("/opt/Halvane/./halvanevpn-daemon", "/opt/Halvane/halvanevpn-daemon.exe"));
  EXPECT_FALSE(same_executable("/tmp/halvanevpn-daemon.exe", "/opt/Halvane/halvanevpn-daemon.exe"));
  EXPECT_FALSE(same_executable("/opt/Halvane/halvanevpn-daemon.exe.bak", "/opt/Halvane/halvanevpn-daemon.exe"));
}

// The verdict depends only on the reading passed in, so each refusal is tried here without
// registering a service.
TEST(DaemonService, IsTheRunningServicesProcessFromTheDaemonsExecutableAsLocalSystem) {
  const std::filesystem::path daemon = "/opt/Halvane/halvanevpn-daemon.exe";
  // The values of SERVICE_RUNNING and SERVICE_STOPPED in the Windows API; 4242 is only compared
  // with the readings and need not be a live process.
  constexpr std::uint32_t kRunning = 4, kStopped = 1, kPid = 4242;
  const ServiceReading genuine{{kRunning, kPid}, "\"/opt/Halvane/halvanevpn-daemon.exe\" --service", "LocalSystem",
                               {kRunning, kPid}};
  // Works on a copy of the genuine reading, so that what one case spoils does not reach the next.
  const auto changed = [&](auto change) {
    ServiceReading reading = genuine;
    change(reading);
    return reading;
  };
  // The stopped service has process 0 as well as state 1, and the text expected is the one about
  // its state: the state is checked before the process. "Another process" changes both reads,
  // since a change in the second alone is reported as a process that changed during the reading.
  const struct {
    const char* what;
    ServiceReading reading;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"the genuine service", genuine, ""},
      {"its unquoted command line", changed([](auto& r) { r.binary_path = "/opt/Halvane/halvanevpn-daemon --service"; }), ""},
      {"the account in other letters", changed([](auto& r) { r.account = "localsystem"; }), ""},
      {"a stopped service", changed([](auto& r) { r.before = {kStopped, 0}; }), "it is in state 1"},
      {"another process", changed([](auto& r) { r.before.pid = r.after.pid = 17; }), "it runs as process 17"},
      {"a process that changed between the reads", changed([](auto& r) { r.after.pid = 17; }),
       "its process changed while it was read"},
      {"a service stopped between the reads", changed([](auto& r) { r.after = {kStopped, 0}; }),
       "its process changed while it was read"},
      {"another account", changed([](auto& r) { r.account = ".\\someone"; }), "it runs as \".\\\\someone\""},
      {"another executable", changed([](auto& r) { r.binary_path = "\"/tmp/halvanevpn-daemon.exe\" --service"; }),
       "it runs \"/tmp/halvanevpn-daemon.exe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An accepted reading is turned into the empty text, so one comparison covers both outcomes
    // and a wrong refusal shows its reason in the failure.
    const Status verdict = is_service_process(kPid, c.reading, daemon);
    EXPECT_EQ(verdict ? std::string() : verdict.error().to_string(), c.refusal);
  }
}

// The record of this test process, as the daemon writes it, in the sandbox's program-data folder;
// its folders and file owned by root and writable only by their owner, as the daemon leaves them.
class DaemonRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running. Root is needed because the cases
    // give files to uid 65534 and back, and because the files created here must belong to root to
    // be accepted.
    if (::geteuid() != 0) GTEST_SKIP() << "files of another account need root";
    std::filesystem::create_directories(run());
    ::chmod(box.program_data().c_str(), 0755);
    // The identifier and the creation time go together: the first alone could later belong to
    // another process.
    write(DaemonProcessRecord{static_cast<std::uint32_t>(::getpid()), winsim::process_create_time(::getpid())});
  }
  std::filesystem::path run() const { return box.program_data() / "Halvane" / "run"; }
  std::filesystem::path record() const { return run() / std::string(kDaemonProcessFile); }
  void write(const DaemonProcessRecord& named) { std::ofstream(record()) << encode_daemon_process(named); }
  // Expects this test's own executable, so that with an untouched record and untouched folders the
  // check succeeds, and whatever a test changes is the cause of a refusal.
  Status check() { return is_recorded_daemon(static_cast<std::uint32_t>(::getpid()), record(), paths::current_executable()); }

  testing::Sandbox box;
};

// The unchanged layout must pass first; otherwise the refusals below could come from something
// other than the change each case makes.
TEST_F(DaemonRecord, NamesTheListenerOnlyWhereNoUserCanChangeIt) {
  EXPECT_TRUE(check().has_value()) << check().error().to_string();
  // The account number 65534 given to chown below comes back as the last part of this identifier.
  const std::string user = "S-1-5-21-0-0-0-65534";
  // Every level from the program-data folder down to the record is tried, since whoever can rename
  // a folder can put another tree in its place. Mode 01777 is accepted where 0777 is not: with the
  // sticky bit, other accounts may add entries but may not remove or rename the ones root owns.
  // S-1-1-0 is the well-known identifier of Everyone.
  const struct {
    const char* what;
    std::filesystem::path path;
    uid_t owner;
    mode_t mode;
    std::string refusal;  // after the quoted path; empty: accepted
  } cases[] = {
      {"a record anyone may write", record(), 0, 0666, " lets S-1-1-0 change it"},
      {"a record of a user", record(), 65534, 0644, " is owned by " + user},
      {"a run folder anyone may empty", run(), 0, 0777, " lets S-1-1-0 change it"},
      {"a run folder anyone may add to but not empty", run(), 0, 01777, ""},
      {"a run folder of a user", run(), 65534, 0755, " is owned by " + user},
      {"a product folder of a user", run().parent_path(), 65534, 0755, " is owned by " + user},
      {"a program-data folder anyone may empty", box.program_data(), 0, 0777, " lets S-1-1-0 change it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Owner and mode are kept from before the change, so that the case can be undone whatever they
    // were.
    struct stat before {};
    ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
    ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner), 0);
    // chmod sets these bits exactly, whereas a mode given at creation would be cut by the umask.
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const Status verdict = check();
    // The refusal names the very path that was changed, which shows that the check stopped there
    // and not at another level.
    EXPECT_EQ(verdict ? std::string() : verdict.error().to_string(),
              c.refusal.empty() ? std::string() : "\"" + c.path.string() + "\"" + c.refusal);
    // Undone before the next case, so that each one differs from the accepted layout in a single
    // path. A failure here ends the test, as the later cases would start from a wrong layout.
    ASSERT_EQ(::chown(c.path.c_str(), before.st_uid, before.st_gid), 0);
    // st_mode also holds the file type; the mask keeps the permission bits with the sticky and
    // set-id bits.
    ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
  }
}

// Goes through the refusals that concern the record's content, then its absence. The folders stay
// as SetUp left them, so their check passes each time.
TEST_F(DaemonRecord, NamesOnlyTheProcessItWasWrittenFor) {
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  const std::uint64_t created = winsim::process_create_time(::getpid());
  // The identifier is compared before the process table is searched, so it does not matter whether
  // a process pid + 1 exists.
  write({pid + 1, created});
  EXPECT_EQ(check().error().to_string(), fmt::format("the daemon's record names process {}", pid + 1));
  // A record left by a daemon that ended, whose identifier this process got later.
  write({pid, created - 1});
  // The creation times must be equal: a difference of one unit is enough to refuse the process.
  EXPECT_EQ(check().error().to_string(),
            fmt::format("process {} is not the one the daemon's record names: it was created at {}, the recorded one at {}",
                        pid, created, created - 1));
  // Puts the right record back, so that only the expected executable differs in the next check.
  write({pid, created});
  EXPECT_EQ(is_recorded_daemon(pid, record(), "/opt/Halvane/halvanevpn-daemon.exe").error().to_string(),
            fmt::format("process {} runs \"{}\"", pid, paths::current_executable().filename().string()));
  // Text that does not decode is refused before any process is compared. The decoder's own reason
  // follows the colon, hence the comparison of the beginning only.
  std::ofstream(record()) << "4242";
  EXPECT_TRUE(check().error().to_string().starts_with("\"" + record().string() + "\" is no record of the daemon: "));
  // A missing record is already refused by the check of its owner and rights, before it would be
  // opened; Windows error 2 is ERROR_FILE_NOT_FOUND.
  std::filesystem::remove(record());
  EXPECT_EQ(check().error().to_string(), "cannot read the security of \"" + record().string() + "\": Windows error 2");
}

// A real listener that belongs to this test process. It counts as the daemon only where a test
// registers this process as the service or records it, and also expects this test's executable.
class ForeignListener : public ::testing::Test {
 protected:
  // The check is handed over as a function, not as a result, so that it can be run when the link
  // is used and see who listens at that time.
  ChannelSettings settings(std::function<Status()> verify) {
    return ChannelSettings{.endpoint = "127.0.0.1:" + std::to_string(foreign.port()),
                           .verify_listener = std::move(verify)};
  }
  // Expects the daemon's file name, which this test's executable does not have.
  Status as_daemon() { return check_daemon_listener(foreign.port(), testing::bin_dir() / "halvanevpn-daemon.exe"); }

  // Members are destroyed in reverse order: the runtime ends first, then the listener, and the
  // sandbox that holds their files last.
  testing::Sandbox box;
  testing::FakeDaemon foreign;  // this test process, listening on a loopback port
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
};

// With no service registered and no record written, the refusal must give both reasons, the
// service's first. The sandbox's program-data folder exists, so the record's check gets as far as
// "Halvane", the first folder that is absent.
TEST_F(ForeignListener, IsNeitherTheServiceNorTheRecordedDaemon) {
  Status refused = as_daemon();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "the listener on 127.0.0.1:" + std::to_string(foreign.port()) + " is not the daemon: process " +
                std::to_string(getpid()) +
                " is neither the service HalvaneVpnDaemon (it is not registered) nor the daemon's recorded process "
                "(cannot read the security of \"" + box.program_data().string() + "/Halvane\": Windows error 2)");
  // A port without a listener is an error of its own: there is no process to name, and it must not
  // pass for a port whose listeners were all accepted.
  const std::uint16_t closed = testing::free_local_port();
  EXPECT_EQ(check_daemon_listener(closed, paths::current_executable()).error().to_string(),
            "no process listens on 127.0.0.1:" + std::to_string(closed));
}

// The stand-in's records say that this test process is the service, started from `command_line`.
void register_this_process_as_service(const std::string& command_line, const std::string& account) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(winsim::scm::create_service(
      {.name = "HalvaneVpnDaemon", .binary_path = command_line, .start_name = account}));
  // Creating the service does not start it, so its running state and process are written into the
  // state directly. The start time is stored beside the identifier and belongs to the same
  // process.
  ASSERT_TRUE(winsim::update_state("services.json", [](winsim::Json& doc) -> winsim::Outcome<void> {
    winsim::Json& runtime = doc["HalvaneVpnDaemon"]["runtime"];
    runtime["status"]["dwCurrentState"] = 4;  // SERVICE_RUNNING
    runtime["pid"] = ::getpid();
    runtime["process_start_time"] = *winsim::process_start_time(::getpid());
    return {};
  }));
}

// Being the service's process is enough by itself: no record exists here. The same listener is
// refused once another executable is expected, although state, process and account still fit.
TEST_F(ForeignListener, IsTheDaemonWhenItIsTheServicesProcess) {
  const std::filesystem::path image = paths::current_executable();
  register_this_process_as_service("\"" + image.string() + "\" --service", "LocalSystem");
  EXPECT_TRUE(check_daemon_listener(foreign.port(), image).has_value());
  EXPECT_NE(check_daemon_listener(foreign.port(), testing::bin_dir() / "halvanevpn-daemon.exe")
                .error()
                .to_string()
                .find("is neither the service HalvaneVpnDaemon (it runs \"" + image.string() + "\")"),
            std::string::npos);
}

// Process and executable are right and only the account differs. The account is .\someone with one
// backslash; the quoted text in the message doubles it.
TEST_F(ForeignListener, IsNotTheDaemonWhenTheServiceRunsAsAnotherAccount) {
  const std::filesystem::path image = paths::current_executable();
  register_this_process_as_service("\"" + image.string() + "\" --service", ".\\someone");
  EXPECT_NE(check_daemon_listener(foreign.port(), image).error().to_string().find(
                "is neither the service HalvaneVpnDaemon (it runs as \".\\\\someone\")"),
            std::string::npos);
}

// A child of this test that listens on a loopback port of its own as "nobody": it runs this test's
// executable under another account, as a user's copy of the daemon would.
class NobodyListener {
 public:
  // The child binds a port that the system picks and sends its number through the pipe, so the
  // parent gets it only once the child is listening.
  NobodyListener() {
    int reply[2];
    if (::pipe(reply) != 0) return;
    // Only the forking thread exists in the child, so the child keeps to plain system calls and
    // leaves through _exit, which runs neither destructors nor exit handlers of the test.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(reply[0]);
      // The user is changed last: after setuid the child is no longer root and could not drop its
      // groups any more.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      // The port in the address is still 0, which lets the system choose a free one; getsockname
      // then tells which it was.
      if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        ::_exit(2);
      const std::uint16_t port = ntohs(address.sin_port);
      (void)!::write(reply[1], &port, sizeof port);
      ::pause();
      ::_exit(0);
    }
    ::close(reply[1]);
    // The parent has closed its own writing end, so a child that ended early gives end of file
    // here instead of a wait without end. The port is then 0, which the test checks for.
    if (::read(reply[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(reply[0]);
  }
  ~NobodyListener() {
    // The guard matters for more than a failed fork's missing child: kill with -1 would signal
    // every process this one may signal. The child waits in pause until killed, and waitpid keeps
    // it from staying as a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Both listeners run the same executable, so the file name cannot tell them apart; only the
// process named in the record can.
TEST_F(ForeignListener, AUsersListenerIsTheDaemonOnlyWhenTheDaemonsRecordNamesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root, which the stand-in takes for LocalSystem";
  NobodyListener user_copy;
  ASSERT_GT(user_copy.port(), 0);
  const std::filesystem::path image = paths::current_executable();
  // Ends at "is neither", as the reasons after it are covered by other tests.
  const std::string refusal = "the listener on 127.0.0.1:" + std::to_string(user_copy.port()) +
                              " is not the daemon: process " + std::to_string(user_copy.pid()) + " is neither";
  EXPECT_TRUE(check_daemon_listener(user_copy.port(), image).error().to_string().starts_with(refusal));

  // A record of this process does not name the user's.
  const std::filesystem::path run = box.program_data() / "Halvane" / "run";
  std::filesystem::create_directories(run);
  ::chmod(box.program_data().c_str(), 0755);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::ofstream(run / std::string(kDaemonProcessFile))
      << encode_daemon_process({pid, winsim::process_create_time(::getpid())});
  // The same record that lets this process pass must not help the child, whose identifier differs.
  EXPECT_TRUE(check_daemon_listener(foreign.port(), image).has_value());
  EXPECT_NE(check_daemon_listener(user_copy.port(), image).error().to_string().find("the daemon's record names process " +
                                                                                    std::to_string(pid)),
            std::string::npos);
}

TEST_F(ForeignListener, LinkCountsAsDownAndNothingIsSent) {
  testing::LogCapture logs;
  AppState state;
  // The slot is emptied before the monitor starts, so that no client from elsewhere can serve as
  // its link.
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto slot = co_await state.client_slot.lock();
    *slot = DaemonClientPair{};
  }());
  // Guards the text of reports, which the monitor's callback extends while the test waits for it:
  // '1' for up, '0' for down, in order.
  std::mutex mutex;
  std::condition_variable changed;
  std::string emitted;
  auto monitor = async::spawn(runtime.executor(),
                              pong_monitor_loop(PongMonitorLinks{
                                  .state = state,
                                  .clock = async::system_clock(),
                                  .token_path = box.root() / "auth_token",
                                  .connect = [&] { return connect_daemon(settings([&] { return as_daemon(); }),
                                                                         runtime.blocking_pool()); },
                                  .emit_backend_connected =
                                      [&](bool up) {
                                        std::lock_guard lock(mutex);
                                        emitted += up ? '1' : '0';
                                        changed.notify_all();
                                      },
                              }),
                              "pong_monitor");
  {
    std::unique_lock lock(mutex);
    // The condition is tested before waiting, so a report that came earlier is not missed. After
    // 20 seconds without one the text is still empty and the comparison with "0" fails.
    changed.wait_for(lock, 20s, [&] { return !emitted.empty(); });
  }
  monitor.abort();
  EXPECT_EQ(emitted.substr(0, 1), "0");
  // The foreign listener is a working server that notes its calls, so an empty list means that no
  // request, and no token with it, reached it.
  EXPECT_TRUE(foreign.calls().empty());
  EXPECT_FALSE(logs.messages(log::Level::Warn).empty());

  // A client made while the daemon listened: once the daemon has gone and another process listens
  // on its port, the next call sends nothing.
  auto daemon = std::make_unique<testing::FakeDaemon>();
  const std::uint16_t port = daemon->port();
  // Atomic because the check may run on a thread of the runtime while the test changes the value.
  std::atomic<bool> daemon_listens = true;
  ChannelSettings link{.endpoint = "127.0.0.1:" + std::to_string(port), .verify_listener = [&]() -> Status {
    if (daemon_listens) return {};
    return check_daemon_listener(port, testing::bin_dir() / "halvanevpn-daemon.exe");
  }};
  auto client = runtime.block_on(connect_daemon(link, runtime.blocking_pool()));
  ASSERT_TRUE(client.has_value());
  // The order counts: the first daemon must release the port before the other can listen on it,
  // and the check must be switched before the next call.
  daemon.reset();
  daemon_listens = false;
  testing::FakeDaemon taker(port);
  // The client was accepted earlier, so this shows that the acceptance does not last: the listener
  // is checked again before the call is sent.
  auto call = runtime.block_on((*client)->open(proto::Method::SystemPid, authorized_request(proto::EmptyRequest{}, "t")));
  ASSERT_FALSE(call.has_value());
  // The caller sees the same code as for a daemon that is down, with the check's reason in the
  // message.
  EXPECT_EQ(call.error().code, grpc::StatusCode::UNAVAILABLE);
  EXPECT_NE(call.error().message.find("is not the daemon"), std::string::npos) << call.error().message;
  EXPECT_TRUE(taker.calls().empty());
}

}  // namespace
}  // namespace halvane::gui
