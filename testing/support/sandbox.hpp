#pragma once
// A private simulated machine for one test: a fresh folder for the Windows
// stand-in state and the Windows location variables, restored afterwards.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace halvane::testing {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path winsim_dir() const { return root_ / "winsim"; }
  std::filesystem::path program_data() const { return root_ / "ProgramData"; }
  std::filesystem::path local_app_data() const { return root_ / "LocalAppData"; }

  // Sets an environment variable for the sandbox's lifetime.
  void set_env(const std::string& name, const std::string& value);
  void unset_env(const std::string& name);

  // Lets every account reach the sandbox and create folders in its program-data
  // folder, as every user may in Windows' own (the root 0711, program data 1777).
  void share_program_data();

  // Gives a desktop program run here a home of its own: HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
  // XDG_CONFIG_HOME below "<root>/home", and an owner-only XDG_RUNTIME_DIR "<root>/runtime", where
  // the program's single-instance channel lives, so no copy running elsewhere for this user is
  // the one it hands over to.
  void use_private_desktop_folders();

 private:
  void remember(const std::string& name);

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Folder of the built executables (build/bin).
std::filesystem::path bin_dir();
// Folder of the stand-in Windows tools (build/bin/tools).
std::filesystem::path tools_dir();

}  // namespace halvane::testing
