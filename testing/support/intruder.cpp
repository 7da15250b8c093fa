/*
 * Forks two children that drop to an unprivileged account and race over the same directory
 * entries. The constructor prepares the path strings, the shared counter page and the folder
 * descriptor before the first fork, so both children inherit them and work relative to that
 * descriptor. The children never return from their loops, so the destructor has to kill and reap
 * them before it unmaps the counter that rounds() reads.
 */
#include "testing/support/intruder.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvane::testing {
namespace {

// The names one round works on, made before the fork: the processes only make
// system calls.
struct Target {
  std::string name, link;
  std::vector<std::string> subfolders;  // "<name>/<subfolder>"
};

// Groups and gid go first: once setuid has succeeded the process may no longer change them. A
// failed step exits with 126 instead of racing on as root.
void become_intruder() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kIntruderUid) != 0 || ::setuid(kIntruderUid) != 0) ::_exit(126);
}

// Makes its folder again the moment a name is free.
[[noreturn]] void recreate(int folder, const std::vector<Target>& targets) {
  become_intruder();
  for (;;) {
    for (const Target& target : targets) {
      // A taken name fails here, whether a folder or a link holds it, so subfolders are tried only
      // right after this process made the folder.
      if (::mkdirat(folder, target.name.c_str(), 0777) != 0) continue;
      for (const std::string& sub : target.subfolders) ::mkdirat(folder, sub.c_str(), 0777);
    }
  }
}

// Swaps its folder at a name with a link, and every other round removes it.
[[noreturn]] void swap(int folder, const std::vector<Target>& targets, const std::string& elsewhere,
                       unsigned long* rounds) {
  become_intruder();
  for (unsigned long round = 0;; ++round) {
    for (const Target& target : targets) {
      ::symlinkat(elsewhere.c_str(), folder, target.link.c_str());
      // The number of exchanges is even: undisturbed, the folder is back at its name after four
      // turns, where the AT_REMOVEDIR calls need a folder and not a link.
      for (int turn = 0; turn < 4; ++turn)
        ::renameat2(folder, target.name.c_str(), folder, target.link.c_str(), RENAME_EXCHANGE);
      if (round % 2 == 1) {
        // Subfolders go first because only an empty folder can be removed.
        for (const std::string& sub : target.subfolders) ::unlinkat(folder, sub.c_str(), AT_REMOVEDIR);
        ::unlinkat(folder, target.name.c_str(), AT_REMOVEDIR);
      }
    }
    __atomic_store_n(rounds, round + 1, __ATOMIC_RELAXED);
  }
}

}  // namespace

Intruder::Intruder(const std::filesystem::path& folder, const std::vector<std::string>& names,
                   const std::vector<std::string>& subfolders) {
  std::vector<Target> targets;
  for (const std::string& name : names) {
    Target target{name, name + ".intruder-link", {}};
    for (const std::string& sub : subfolders) target.subfolders.push_back(name + "/" + sub);
    targets.push_back(std::move(target));
  }
  const std::string elsewhere = (folder / "intruder-elsewhere").string();
  // The mapping must be MAP_SHARED: with a private one the parent would keep reading its own zero
  // after the fork.
  void* shared = ::mmap(nullptr, sizeof(unsigned long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;
  rounds_ = static_cast<unsigned long*>(shared);
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (pid_t& pid : pids_) {
    pid = ::fork();
    // `pid` refers to the array element, so its address tells each child which role to take.
    if (pid == 0 && &pid == &pids_[0]) recreate(folder_fd, targets);
    if (pid == 0) swap(folder_fd, targets, elsewhere, rounds_);
  }
  ::close(folder_fd);
}

Intruder::~Intruder() {
  for (const pid_t pid : pids_) {
    // Skips slots without a child; kill() with -1 would signal every process this one may signal.
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (rounds_ != nullptr) ::munmap(rounds_, sizeof(unsigned long));
}

unsigned long Intruder::rounds() const { return rounds_ == nullptr ? 0 : __atomic_load_n(rounds_, __ATOMIC_RELAXED); }

}  // namespace halvane::testing
