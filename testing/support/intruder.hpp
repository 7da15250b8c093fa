#pragma once
// Another account (uid 65534) racing the daemon for its folders: a process that
// keeps putting its own entries at given names in a folder until it is dropped.
// For each name, over and over: it creates its own folder there (with the given
// subfolders inside), swaps that folder with a link of its own a few times, and
// every other round removes it again, so that the name is taken, freed and
// re-created while the daemon looks. Needs root (the test's); the folder must be
// reachable and writable for that account (the program-data folder 1777).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halvane::testing {

inline constexpr uid_t kIntruderUid = 65534;

class Intruder {
 public:
  Intruder(const std::filesystem::path& folder, const std::vector<std::string>& names,
           const std::vector<std::string>& subfolders);
  ~Intruder();
  Intruder(const Intruder&) = delete;
  Intruder& operator=(const Intruder&) = delete;

  // Rounds of the loop so far, all names (to show that it ran).
  unsigned long rounds() const;

 private:
  pid_t pid_ = -1;
  unsigned long* rounds_ = nullptr;  // shared with the process
};

}  // namespace halvane::testing
