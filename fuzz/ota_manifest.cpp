// The signed manifest and the installed version's record. Every file a manifest names is stored
// inside the version's folder or refused; a record that reads is written and read back unchanged.

#include "fuzz/check.hpp"
#include "ota/layout.hpp"
#include "ota/manifest.hpp"

namespace {

using namespace halvane;

void place(const gui::AssetEntry& asset, const std::string& path) {
  static const std::filesystem::path kDir = "/version";
  (void)gui::query_param_asset(asset.url);
  auto destination = gui::join_under(kDir, path);
  if (!destination) return;
  fuzz::require(gui::check_relative_path(path).has_value(), "only a checked path is joined");
  const auto relative = destination->lexically_relative(kDir);
  fuzz::require(!relative.empty() && *relative.begin() != "..", "a file stays inside the version's folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (auto manifest = gui::parse_manifest_response(text)) {
    if (auto version = gui::manifest_version(*manifest)) (void)gui::check_version_name(*version);
    if (manifest->launch_asset) place(*manifest->launch_asset, gui::launch_bundle_path(*manifest->launch_asset));
    if (manifest->assets) {
      for (const gui::AssetEntry& asset : *manifest->assets) place(asset, gui::asset_path(asset));
    }
  }
  if (auto meta = gui::parse_version_meta(text)) {
    auto again = gui::parse_version_meta(gui::serialize_version_meta(*meta));
    fuzz::require(again.has_value(), "a written record reads back");
    fuzz::require(gui::serialize_version_meta(*again) == gui::serialize_version_meta(*meta),
                  "a written record keeps its fields");
  }
  return 0;
}
