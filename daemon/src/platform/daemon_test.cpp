/*
 * Exercises the platform record with real files in a sandbox, real signals and a forked process.
 * The fixture supplies the sandboxed folder and a log capture, so tests can compare file contents
 * as well as the exact order of log lines. A fork shares this program's image, which makes its PID
 * pass for a second live daemon. The final test needs none of this and feeds fixed text to the
 * task table parser.
 */
#include "platform/daemon.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <functional>

#include "base/async/task.hpp"
#include "base/fs.hpp"
#include "platform/instance_check.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using log::Level;

// A live process that runs this test program's own image, like a second daemon.
class TwinProcess {
 public:
  // fork() returns 0 in the child, which sleeps and leaves through _exit, so it does not run on
  // into the test or its destructors; the parent keeps the child's PID.
  TwinProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  // The child is reaped after the kill, so it does not linger as a zombie that still holds its
  // PID.
  ~TwinProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_;
};

class PlatformDaemonTest : public ::testing::Test {
 protected:
  // A failed read becomes a text that equals no PID, so the comparison fails with a readable
  // message.
  std::string read(const std::filesystem::path& path) { return fs::read_file_no_follow(path).value_or("<missing>"); }
  void write_lock(const std::string& text) { ASSERT_TRUE(fs::write_file_atomic(lock_path(), text)); }
  std::filesystem::path lock_path() const { return box.local_app_data() / "halvane-daemon.lock"; }
  std::filesystem::path pid_path() const { return box.local_app_data() / "halvane-daemon.pid"; }

  testing::Sandbox box;
  testing::LogCapture logs;
  const std::string own_pid = std::to_string(::getpid());
};

TEST_F(PlatformDaemonTest, WritesBothFilesWithThePidAndRemovesThemInOrderAtCleanup) {
  {
    PlatformDaemon daemon = new_platform_daemon("halvane");
    EXPECT_EQ(daemon.lock_file, lock_path());
    ASSERT_TRUE(acquire_single_instance(daemon));
    EXPECT_EQ(read(lock_path()), own_pid);
    EXPECT_EQ(read(pid_path()), own_pid);
    // The destructor calls cleanup again at the end of this scope; the single "Cleaning up" line
    // expected below shows that the second call did nothing.
    cleanup_platform_daemon(daemon);
  }
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
  EXPECT_FALSE(std::filesystem::exists(pid_path()));
  EXPECT_EQ(logs.messages(Level::Info),
            (std::vector<std::string>{"Acquired single-instance lock: " + lock_path().string(),
                                      "Created PID file: " + pid_path().string() + " (PID " + own_pid + ")",
                                      "Cleaning up daemon resources...", "Removed PID file: " + pid_path().string(),
                                      "Released single-instance lock: " + lock_path().string()}));
}

TEST_F(PlatformDaemonTest, StaleOrForeignLocksAreOverwritten) {
  // The first entry parses once trimmed; "-5" and "abc" fail the digit check, 99999999999 exceeds
  // 32 bits, and the last is not UTF-8. The parent, PID 1 and this process are alive, yet none
  // counts as another daemon.
  for (const std::string& content :
       {std::string("4194000\n   "), std::string("-5"), std::string("99999999999"), std::string("abc"), std::string(""),
        std::to_string(::getppid()), std::string("1"), own_pid, std::string("\xff\xfe")}) {
    // Needed in each round, because the destructor of the previous round's record removed the
    // lock.
    write_lock(content);
    PlatformDaemon daemon = new_platform_daemon("halvane");
    ASSERT_TRUE(acquire_single_instance(daemon)) << content;
    EXPECT_EQ(read(lock_path()), own_pid) << content;
  }
}

TEST_F(PlatformDaemonTest, ALiveCopyOfTheDaemonRefusesTheStartAndKeepsItsFiles) {
  TwinProcess twin;
  const std::string twin_pid = std::to_string(twin.pid());
  // The second form shows that a plus sign and a line ending do not hide a live PID.
  for (const std::string& content : {twin_pid, "+" + twin_pid + "\r\n"}) {
    write_lock(content);
    ASSERT_TRUE(fs::write_file_atomic(pid_path(), twin_pid));
    logs.clear();
    {
      PlatformDaemon daemon = new_platform_daemon("halvane");
      auto acquired = acquire_single_instance(daemon);
      ASSERT_FALSE(acquired);
      EXPECT_EQ(acquired.error().description(), "Another instance is already running (PID: " + twin_pid + ")");
      // Both created flags are still false after the refusal, so cleanup logs its opening line and
      // leaves the twin's files in place.
      cleanup_platform_daemon(daemon);
    }
    EXPECT_EQ(read(lock_path()), content);
    EXPECT_EQ(read(pid_path()), twin_pid);
    EXPECT_EQ(logs.messages(Level::Info), std::vector<std::string>{"Cleaning up daemon resources..."});
  }
}

TEST_F(PlatformDaemonTest, AFileThatCannotBeWrittenFailsWithTheFileSystemErrorNamingItsPath) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;
  };
  const std::filesystem::path missing = box.root() / "missing";
  // The cases run in order and share one sandbox: the folder made by the first stays, and the
  // second moves LOCALAPPDATA to a path where it plays no part.
  const std::vector<Case> cases = {
      {"lock path is a folder", [&] { std::filesystem::create_directories(lock_path()); },
       lock_path().string() + ": Is a directory (os error 21)"},
      {"folder is missing", [&] { box.set_env("LOCALAPPDATA", missing.string()); },
       (missing / "halvane-daemon.lock").string() + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    PlatformDaemon daemon = new_platform_daemon("halvane");
    auto acquired = acquire_single_instance(daemon);
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().description(), c.error);
    // The lock is written first, so its failure returns before the PID file is tried.
    EXPECT_FALSE(std::filesystem::exists(pid_path()));
  }
}

TEST_F(PlatformDaemonTest, CtrlCSignalsTheShutdownOnceAndLaterOnesDoNotEndTheProcess) {
  asio::io_context context;
  PlatformDaemon daemon = new_platform_daemon("halvane");
  start_platform_tasks(daemon, context.get_executor());
  // Must come before the cleanup, which resets the broadcast that a subscription dereferences.
  ShutdownReceiver receiver = subscribe_shutdown(daemon);
  cleanup_platform_daemon(daemon);  // the watcher's sending end is the last one
  // Runs the ready work without blocking; without it the first SIGINT would meet the default
  // action and end the test program.
  context.poll();                   // the watcher has installed its handler

  int signals = 0;
  bool closed = false;
  async::spawn(
      context.get_executor(),
      [](ShutdownReceiver& shutdown, int& seen, bool& ended) -> asio::awaitable<void> {
        for (;;) {
          auto received = co_await shutdown.recv();
          // An empty result means the broadcast has closed, which happens after the watcher sends
          // its message and drops its sender.
          if (!received) break;
          ++seen;
        }
        ended = true;
      }(receiver, signals, closed),
      "receiver");
  const std::string again = "Received Ctrl+C again, already shutting down...";
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  while (!closed) context.run_one();
  // Two lines are already logged, from the cleanup and the first Ctrl+C, so the rounds wait for 3
  // and then 4. Waiting between signals matters because pending SIGINTs can merge into one.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    while (logs.messages(Level::Info).size() < static_cast<size_t>(3 + i)) context.run_one();
  }
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(logs.messages(Level::Info),
            (std::vector<std::string>{"Cleaning up daemon resources...",
                                      "Received Ctrl+C, initiating graceful shutdown...", again, again}));
}

TEST_F(PlatformDaemonTest, FilesAreNotWrittenThroughAPlantedLink) {
  const auto victim = box.root() / "victim";
  ASSERT_TRUE(fs::write_file_atomic(victim, "precious"));
  // The link sits where the PID file belongs, so a write that followed it would replace the
  // victim's text with the PID.
  std::filesystem::create_symlink(victim, pid_path());
  PlatformDaemon daemon = new_platform_daemon("halvane");
  ASSERT_TRUE(acquire_single_instance(daemon));
  EXPECT_EQ(read(victim), "precious");
  // The read does not follow links, so finding the PID here shows that a regular file has taken
  // the link's place.
  EXPECT_EQ(read(pid_path()), own_pid);
}

TEST(TaskRows, PidIsMatchedOnItsColumnNotAsASubstring) {
  const std::string output =
      "\r\n"
      "halvanevpn-daemon.exe        14812 Services                   0     10,240 K\r\n"
      "System                           4 Services                   0        144 K\r\n";
  // 4812 is the tail of 14812 and 481 lies inside it, so a plain text search would wrongly accept
  // both.
  EXPECT_FALSE(find_task_row(output, 4812));
  EXPECT_FALSE(find_task_row(output, 481));
  ASSERT_TRUE(find_task_row(output, 14812));
  EXPECT_EQ(find_task_row(output, 14812)->image_name, "halvanevpn-daemon.exe");
  // The digit 4 also occurs in the row above, in 14812 and 10,240, yet the match must be the
  // System row.
  EXPECT_EQ(find_task_row(output, 4)->image_name, "System");
  EXPECT_FALSE(find_task_row("INFO: No tasks are running which match the specified criteria.\r\n", 4));
}

}  // namespace
}  // namespace halvane::daemon
