/*
 * Builds a throwaway folder tree and environment, forks and executes a daemon in it, and learns
 * the daemon's token. The variables are set in the calling process itself, so
 * prepare_daemon_environment must run before start_bench_daemon, whose child inherits them through
 * fork and execl. Both need the same root, since the token is looked for below its ProgramData
 * folder.
 */
#include "testing/support/bench_env.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace halvane::testing {

std::filesystem::path prepare_daemon_environment(const std::filesystem::path& bin) {
  char pattern[] = "/tmp/halvane-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  for (const char* sub : {"winsim", "ProgramData", "LocalAppData"}) std::filesystem::create_directories(root / sub);
  ::setenv("HALVANE_WINSIM_DIR", (root / "winsim").c_str(), 1);
  ::setenv("PROGRAMDATA", (root / "ProgramData").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root / "LocalAppData").c_str(), 1);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", ((bin / "tools").string() + ":" + (path ? path : "")).c_str(), 1);
  ::setenv("HALVANE_LOG", "warn", 1);
  ::setenv("NO_COLOR", "1", 1);
  ::setenv("HALVANE_CRASH_DSN", "http://00000000000000000000000000000000@127.0.0.1:9/2", 1);
  return root;
}

std::optional<std::string> wait_for_daemon_token(const std::filesystem::path& root, pid_t pid) {
  const auto token_file = root / "ProgramData" / "Halvane" / "run" / "auth_token";
  for (;;) {
    std::ifstream in(token_file);
    std::stringstream text;
    text << in.rdbuf();
    // A missing or half-written file gives a shorter text, say 40 characters, and is read again
    // after the pause.
    if (text.str().size() == 64) return text.str();
    // This also reaps the child, so after nullopt its pid must not be waited for or signalled.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<BenchDaemon> start_bench_daemon(const std::filesystem::path& bin, const std::filesystem::path& root,
                                              bool quiet) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    const std::string daemon = (bin / "halvanevpn-daemon").string();
    execl(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and buffered output copied from
    // the parent, whose poll then sees the child end.
    _exit(127);
  }
  std::optional<std::string> token = wait_for_daemon_token(root, pid);
  if (!token) return std::nullopt;
  return BenchDaemon{pid, std::move(*token)};
}

}  // namespace halvane::testing
