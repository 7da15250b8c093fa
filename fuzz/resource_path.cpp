// A start request's `resource_path`: resolve_resource_folder accepts it only
// as an existing folder that, links resolved, lies below one of the daemon's
// own folders, and returns that canonical folder; and the OpenVPN executable it
// leads to (locate_openvpn_executable) passes lies_inside against
// product_folders only when, links resolved, it lies below a product folder.
// The input is the resource path; "$R" at its start names the fixture.

#include <algorithm>

#include "fuzz/check.hpp"
#include "fuzz/fixture.hpp"
#include "vpn/resource_folder.hpp"
#include "vpn/openvpn/executable.hpp"

namespace {

using namespace halvane;

const fuzz::Fixture& fixture() {
  static const fuzz::Fixture tree({
      {"programs/Halvane/bin/halvane.openvpn.exe", ""},
      {"programs/HalvaneX/halvane.openvpn.exe", ""},
      {"programs/Halvane/out", "$R/outside"},
      {"outside/halvane.openvpn.exe", ""},
      {"outside/to-product", "$R/programs/Halvane/bin"},
      {"outside/link/halvane.openvpn.exe", "$R/programs/Halvane/bin/halvane.openvpn.exe"},
      {"programs/Halvane/bin/escape/halvane.openvpn.exe", "$R/outside/halvane.openvpn.exe"},
      {"data/Halvane/keys/daemon.key", ""},
      {"data/HalvaneX/daemon.key", ""},
      {"data/Halvane/out", "$R/outside"},
      {"outside/to-data", "$R/data/Halvane/keys"},
  });
  return tree;
}

// The oracle compares text: the canonical file below the canonical folder and a "/".
bool below(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code error;
  const std::string real = std::filesystem::canonical(file, error).string();
  if (error) return false;
  const std::string root = std::filesystem::canonical(folder, error).string();
  if (error) return false;
  return real == root || (real.starts_with(root) && (root.ends_with('/') || real[root.size()] == '/'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("PROGRAMDATA", (fixture().root() / "data").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const daemon::Branding branding = daemon::load_branding();
  static const std::vector<std::filesystem::path> folders = daemon::product_folders(branding);
  const std::string resource_path = fixture().expand(fuzz::text(data, size));
  if (resource_path.find('\0') != std::string::npos) return 0;

  const auto folder = daemon::resolve_resource_folder(resource_path, branding);
  if (resource_path.empty()) {
    fuzz::require(folder && folder->empty(), "an empty resource path stays the working directory");
  } else if (folder) {
    std::error_code error;
    fuzz::require(std::filesystem::is_directory(*folder, error) && *folder == std::filesystem::canonical(*folder, error),
                  "an accepted resource path is a canonical folder");
    static const std::vector<std::filesystem::path> owned = daemon::daemon_owned_folders(branding);
    fuzz::require(std::ranges::any_of(owned, [&](const std::filesystem::path& root) { return below(*folder, root); }),
                  "an accepted resource path lies below a folder of the daemon");
  }

  const auto executable = daemon::locate_openvpn_executable(branding, resource_path);
  const bool inside = daemon::lies_inside(executable, folders);
  const bool expected =
      std::ranges::any_of(folders, [&](const std::filesystem::path& folder) { return below(executable, folder); });
  fuzz::require(inside == expected, "lies_inside agrees with the canonical text");
  return 0;
}
