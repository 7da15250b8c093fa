/*
 * Gives a test its own folder tree and points the process environment at it, then undoes both on
 * destruction. Every change passes through set_env or unset_env, which have remember record the
 * old value before the platform call; the destructor plays those records back. The environment
 * belongs to the whole process, so child processes must start after the variables are set to
 * inherit them. Sandboxes that overlap must end in reverse order of creation, or the later restore
 * brings back the other's values.
 */
#include "testing/support/sandbox.hpp"

#include "testing/support/sandbox_platform.hpp"

#include <cstdlib>
#include <stdexcept>

namespace halvane::testing {

Sandbox::Sandbox() {
  // The path accessors used below all derive from root_, so it is assigned first.
  root_ = platform::make_private_folder("halvane-test-");
  for (const char* sub : {"winsim", "ProgramData", "LocalAppData", "AppData", "Windows", "ProgramFiles",
                          "ProgramFilesX86"}) {
    std::filesystem::create_directories(root_ / sub);
  }
  set_env("HALVANE_WINSIM_DIR", winsim_dir().string());
  set_env("PROGRAMDATA", program_data().string());
  set_env("LOCALAPPDATA", local_app_data().string());
  set_env("APPDATA", (root_ / "AppData").string());
  set_env("SYSTEMROOT", (root_ / "Windows").string());
  set_env("PROGRAMFILES", (root_ / "ProgramFiles").string());
  set_env("PROGRAMFILES(X86)", (root_ / "ProgramFilesX86").string());
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const std::string tools = tools_dir().string() + platform::path_list_separator();
  if (path.rfind(tools, 0) != 0) set_env("PATH", tools + path);
  // The program reaches no outside service from a test: the update hosts and every push endpoint
  // are a loopback port that refuses, unless a test points them at its stand-in.
  set_env("HALVANE_UPDATE_ENDPOINT", "http://127.0.0.1:1/releases/{{target}}/{{arch}}/{{current_version}}");
  set_env("HALVANE_OTA_ENDPOINT", "http://127.0.0.1:1/api/manifest");
  for (const char* name : {"HALVANE_PUSH_CHECKIN_URL", "HALVANE_PUSH_REGISTER_URL", "HALVANE_PUSH_INSTALLATIONS_URL",
                           "HALVANE_PUSH_REGISTRATIONS_URL"}) {
    set_env(name, "http://127.0.0.1:1/");
  }
  set_env("HALVANE_PUSH_MCS_HOST", "127.0.0.1");
  set_env("HALVANE_PUSH_MCS_PORT", "1");
}

Sandbox::~Sandbox() {
  // An empty optional means the variable did not exist, which is restored by removing it rather
  // than by setting an empty value.
  for (const auto& [name, value] : saved_) {
    if (value) {
      platform::set_environment(name, *value);
    } else {
      platform::unset_environment(name);
    }
  }
  // The error_code overload reports failure without throwing a filesystem_error out of the
  // destructor; a folder that cannot be removed stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void Sandbox::remember(const std::string& name) {
  // Only the first change records a value: a variable that was A, then set to B and to C, goes
  // back to A.
  if (saved_.contains(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
}

void Sandbox::share_program_data() {
  namespace fsys = std::filesystem;
  // Other accounts may pass through the root to a name they know but not list it. The sticky bit
  // below keeps them from deleting or renaming each other's entries.
  fsys::permissions(root_, fsys::perms::owner_all | fsys::perms::group_exec | fsys::perms::others_exec);
  fsys::permissions(program_data(), fsys::perms::all | fsys::perms::sticky_bit);
}

void Sandbox::use_private_desktop_folders() {
  const std::filesystem::path home = root_ / "home";
  set_env("HOME", home.string());
  set_env("XDG_DATA_HOME", (home / ".local/share").string());
  set_env("XDG_CACHE_HOME", (home / ".cache").string());
  set_env("XDG_CONFIG_HOME", (home / ".config").string());
  std::filesystem::create_directories(home / ".cache");
  std::filesystem::create_directories(root_ / "runtime");
  // create_directories leaves the mode to the umask, so the owner-only mode is set explicitly
  // before the variable points here.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
}

void Sandbox::set_env(const std::string& name, const std::string& value) {
  remember(name);
  platform::set_environment(name, value);
}

void Sandbox::unset_env(const std::string& name) {
  remember(name);
  platform::unset_environment(name);
}

std::filesystem::path bin_dir() {
  // The variable wins whenever it is set; otherwise the programs are expected beside the running
  // test.
  if (const char* dir = std::getenv("HALVANE_BIN_DIR")) return dir;
  return platform::program_folder();
}

std::filesystem::path tools_dir() { return bin_dir() / "tools"; }

}  // namespace halvane::testing
