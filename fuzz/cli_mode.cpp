// The `cli_mode` check of a start request: whatever executable a caller names,
// only the product's command-line tool in one of the product's folders, by its
// canonical path, comes out. The input is the executable; "$R" at its start
// names the fixture.

#include <algorithm>

#include "fuzz/check.hpp"
#include "fuzz/fixture.hpp"
#include "ipc/cli_mode.hpp"

namespace {

using namespace halvane;

// Built once, on the first call. The links cross the folder border both ways, and HalvaneX shares
// a prefix with the product folder, so a check on the unresolved path or on a bare text prefix
// would be caught.
const fuzz::Fixture& fixture() {
  static const fuzz::Fixture tree({
      {"programs/Halvane/halvane-cli.exe", ""},
      {"programs/Halvane/halvane-cli.bat", ""},
      {"programs/Halvane/halvane-helper.exe", ""},
      {"programs/Halvane/halvane-cli", "$R/outside/halvane-tool.cmd"},
      {"programs/HalvaneX/halvane-cli.exe", ""},
      {"outside/halvane-cli.exe", ""},
      {"outside/halvane-tool.cmd", ""},
      {"outside/to-product", "$R/programs/Halvane"},
      {"outside/halvane-cli", "$R/programs/Halvane/halvane-cli.exe"},
  });
  return tree;
}

// Takes a copy to lower it in place. The unsigned char parameter matters because tolower is
// undefined for negative values other than EOF.
bool is_tool_name(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "halvane-cli" || name == "halvane-cli.exe";
}

}  // namespace

// Building the tree here sets PROGRAMFILES before the first input computes the tool folders from
// the environment.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const daemon::Branding branding = daemon::load_branding();
  static const daemon::CliToolFolders folders = daemon::cli_tool_folders(branding);
  proto::CliModeConfig cli_mode;
  // For example, "$R/outside/halvane-cli" is a link to the product's halvane-cli.exe; if accepted,
  // it must come back as the path under programs/Halvane, not as the link.
  cli_mode.executable = fixture().expand(fuzz::text(data, size));
  auto config = daemon::build_cli_reconnect_config(cli_mode, branding, folders);
  if (!config) {
    fuzz::require(!config.error().empty(), "a refusal has a text");
    return 0;
  }
  fuzz::require(config->executable.has_value(), "a tool is named");
  std::error_code error;
  const auto canonical = std::filesystem::canonical(*config->executable, error);
  fuzz::require(!error && canonical == *config->executable, "the tool is given by its canonical path");
  fuzz::require(is_tool_name(canonical.filename().string()), "the tool has the product tool's name");
  // Compares whole parent paths, so a tool in a subfolder of a product folder does not count. A
  // folder that cannot be resolved gives an empty path, which matches no parent.
  fuzz::require(std::ranges::any_of(folders.folders,
                                    [&](const std::filesystem::path& folder) {
                                      std::error_code folder_error;
                                      return std::filesystem::canonical(folder, folder_error) ==
                                             canonical.parent_path();
                                    }),
                "the tool lies in a product folder");
  return 0;
}
