// Nothing goes to a listener on the daemon's port that is not the daemon: the owner of the port
// must run the daemon's executable from the product folder, as LocalSystem or elevated.

#include "grpc/client/daemon_identity.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>

#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/paths.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "state/app_state.hpp"
#include "testing/support/control_client.hpp"
#include "testing/support/fake_daemon.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::gui {
namespace {

using namespace std::chrono_literals;

TEST(DaemonIdentity, ExecutablesCompareAsWindowsNamesThem) {
  EXPECT_TRUE(same_executable("/opt/Halvane/halvanevpn-daemon.exe", "/opt/Halvane/HalvaneVPN-Daemon"));
  EXPECT_TRUE(same_executable("/opt/Halvane/./halvanevpn-daemon", "/opt/Halvane/halvanevpn-daemon.exe"));
  EXPECT_FALSE(same_executable("/tmp/halvanevpn-daemon.exe", "/opt/Halvane/halvanevpn-daemon.exe"));
  EXPECT_FALSE(same_executable("/opt/Halvane/halvanevpn-daemon.exe.bak", "/opt/Halvane/halvanevpn-daemon.exe"));
}

class ForeignListener : public ::testing::Test {
 protected:
  ChannelSettings settings(std::function<Status()> verify) {
    return ChannelSettings{.endpoint = "127.0.0.1:" + std::to_string(foreign.port()),
                           .verify_listener = std::move(verify)};
  }
  Status as_daemon() { return check_daemon_listener(foreign.port(), testing::bin_dir() / "halvanevpn-daemon.exe"); }

  testing::Sandbox box;
  testing::FakeDaemon foreign;  // this test process, listening on a loopback port
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
};

TEST_F(ForeignListener, IsToldApartFromTheDaemonByItsImage) {
  Status refused = as_daemon();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "the listener on 127.0.0.1:" + std::to_string(foreign.port()) + " is not the daemon: process " +
                std::to_string(getpid()) + " runs \"" + paths::current_executable().string() + "\"");
  const std::uint16_t closed = testing::free_local_port();
  EXPECT_EQ(check_daemon_listener(closed, paths::current_executable()).error().to_string(),
            "no process listens on 127.0.0.1:" + std::to_string(closed));
}

// A child of this test that listens on a loopback port of its own as "nobody": it runs this test's
// executable under another account, as a user's copy of the daemon would.
class NobodyListener {
 public:
  NobodyListener() {
    int reply[2];
    if (::pipe(reply) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(reply[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        ::_exit(2);
      const std::uint16_t port = ntohs(address.sin_port);
      (void)!::write(reply[1], &port, sizeof port);
      ::pause();
      ::_exit(0);
    }
    ::close(reply[1]);
    if (::read(reply[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(reply[0]);
  }
  ~NobodyListener() {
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

TEST_F(ForeignListener, TheDaemonsImageCountsOnlyUnderTheDaemonsAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root, which the stand-in takes for LocalSystem";
  const std::filesystem::path image = paths::current_executable();
  EXPECT_TRUE(check_daemon_listener(foreign.port(), image).has_value()) << "root listens here";

  NobodyListener user_copy;
  ASSERT_GT(user_copy.port(), 0);
  EXPECT_EQ(check_daemon_listener(user_copy.port(), image).error().to_string(),
            "the listener on 127.0.0.1:" + std::to_string(user_copy.port()) + " is not the daemon: process " +
                std::to_string(user_copy.pid()) + " runs \"" + image.string() +
                "\" as S-1-5-21-0-0-0-65534, neither LocalSystem nor an elevated administrator");

  // An account that cannot be read is no daemon's either.
  std::ofstream(box.winsim_dir() / "faults.json") << R"({"OpenProcessToken": {"error": 5}})";
  EXPECT_EQ(check_daemon_listener(foreign.port(), image).error().to_string(),
            "the listener on 127.0.0.1:" + std::to_string(foreign.port()) + " is unknown: cannot read the account of process " +
                std::to_string(getpid()) + ": Windows error 5");
}

TEST_F(ForeignListener, LinkCountsAsDownAndNothingIsSent) {
  testing::LogCapture logs;
  AppState state;
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto slot = co_await state.client_slot.lock();
    *slot = DaemonClientPair{};
  }());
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
    changed.wait_for(lock, 20s, [&] { return !emitted.empty(); });
  }
  monitor.abort();
  EXPECT_EQ(emitted.substr(0, 1), "0");
  EXPECT_TRUE(foreign.calls().empty());
  EXPECT_FALSE(logs.messages(log::Level::Warn).empty());

  // A client made while the daemon listened: once the daemon has gone and another process listens
  // on its port, the next call sends nothing.
  auto daemon = std::make_unique<testing::FakeDaemon>();
  const std::uint16_t port = daemon->port();
  std::atomic<bool> daemon_listens = true;
  ChannelSettings link{.endpoint = "127.0.0.1:" + std::to_string(port), .verify_listener = [&]() -> Status {
    if (daemon_listens) return {};
    return check_daemon_listener(port, testing::bin_dir() / "halvanevpn-daemon.exe");
  }};
  auto client = runtime.block_on(connect_daemon(link, runtime.blocking_pool()));
  ASSERT_TRUE(client.has_value());
  daemon.reset();
  daemon_listens = false;
  testing::FakeDaemon taker(port);
  auto call = runtime.block_on((*client)->open(proto::Method::SystemPid, authorized_request(proto::EmptyRequest{}, "t")));
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().code, grpc::StatusCode::UNAVAILABLE);
  EXPECT_NE(call.error().message.find("is not the daemon"), std::string::npos) << call.error().message;
  EXPECT_TRUE(taker.calls().empty());
}

}  // namespace
}  // namespace halvane::gui
