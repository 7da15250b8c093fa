#pragma once
// Another account (uid 65534) racing the daemon for its folders: two processes
// that keep putting their own entries at given names in a folder until the
// object is dropped. One makes its folder (with the given subfolders inside)
// again the moment a name is free; the other swaps that folder with a link of
// its own over and over and every other round removes it, so that each name is
// taken, swapped, freed and re-created while the daemon looks. Needs root (the
// test's); the folder must be reachable and writable for that account (the
// program-data folder of `Sandbox::share_program_data`).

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

  // Rounds of the swapping process so far (to show that it runs).
  unsigned long rounds() const;

 private:
  pid_t pids_[2] = {-1, -1};  // the re-creating and the swapping process
  unsigned long* rounds_ = nullptr;  // shared with the process
};

}  // namespace halvane::testing
