/*
 * Starts a child with posix_spawn: file actions set its standard streams and working directory,
 * attributes reset its signals, and the pointer arrays refer to local strings that must live until
 * the call returns. A pidfd is then opened for it; if that fails, the child is killed and reaped
 * before the error is returned. The started hook, when set, runs only after both steps succeed.
 */
#include "base/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/child_started_hook.hpp"

extern char** environ;


namespace halvane::process {
namespace {

// Inherit adds no action, so the child keeps our own descriptor at `target`.
void route(posix_spawn_file_actions_t& actions, ChildStream stream, int target) {
  if (stream.kind == ChildStream::Kind::Null) {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  } else if (stream.kind == ChildStream::Kind::Handle) {
    posix_spawn_file_actions_adddup2(&actions, stream.handle, target);
  }
}

}  // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  route(actions, request.out, 1);
  route(actions, request.err, 2);
  // The change of folder comes before the exec, so a relative executable path is resolved from the
  // new folder.
  if (request.working_dir) posix_spawn_file_actions_addchdir_np(&actions, request.working_dir->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signo : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD}) sigaddset(&defaults, signo);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  // Ignored signals and the signal mask survive an exec, so the child would otherwise start with
  // ours.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &no_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{request.argv0};
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, as growing it could move the strings.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (request.environment != nullptr) {
    env_text = *request.environment;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, request.executable.c_str(), &actions, &attributes, argv.data(),
                                    request.environment != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself.
  if (spawned != 0) return fail(std::strerror(spawned));

  // The child stays unreaped until its owner waits for it, so the pidfd can only name this child.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Saved first, because kill and waitpid can overwrite errno.
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(std::strerror(error));
  }
  if (halvane_platform_child_started != nullptr)
    halvane_platform_child_started(pid, request.executable.c_str());
  return SpawnedChild{static_cast<std::uint32_t>(pid), UniqueHandle(pidfd)};
}

}  // namespace halvane::process
