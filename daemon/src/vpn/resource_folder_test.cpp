// Which folders a start request may name for the daemon's files.

#include "vpn/resource_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

// Lays out an owned folder with a subfolder, a file and a link that leads out of it, and beside it
// an outside folder and a link that leads in.
class ResourceFolderTest : public ::testing::Test {
 protected:
  // Runs after the initializers of all members, also those declared further down, so the paths are
  // set here.
  ResourceFolderTest() {
    std::filesystem::create_directories(owned / "nested");
    std::filesystem::create_directories(outside);
    std::ofstream(owned / "file") << "x";
    std::filesystem::create_directory_symlink(outside, owned / "escape");
    std::filesystem::create_directory_symlink(owned / "nested", box.root() / "inward");
  }
  // Gives the error text, or "<accepted>" for a folder that was let through, so that a wrong
  // acceptance shows up in the comparison.
  std::string refusal(const std::filesystem::path& path) {
    const auto resolved = resolve_resource_folder(path.string(), branding);
    return resolved ? "<accepted>" : resolved.error().description();
  }

  // Comes first because the paths below are built from it.
  testing::Sandbox box;
  Branding branding = load_branding();
  const std::filesystem::path owned = box.program_data() / "Halvane";
  const std::filesystem::path outside = box.root() / "elsewhere";
};

TEST_F(ResourceFolderTest, EmptyMeansTheWorkingDirectoryAndOwnedFoldersResolveThroughLinks) {
  EXPECT_EQ(resolve_resource_folder("", branding), std::filesystem::path());
  EXPECT_EQ(resolve_resource_folder((owned / "nested").string(), branding),
            std::filesystem::canonical(owned / "nested"));
  // The link itself lies outside the owned folder; its target decides, and the result is the
  // target's path.
  EXPECT_EQ(resolve_resource_folder((box.root() / "inward").string(), branding),
            std::filesystem::canonical(owned / "nested"));
  EXPECT_EQ(resolve_resource_folder((owned / "nested" / "..").string(), branding),
            std::filesystem::canonical(owned));
}

TEST_F(ResourceFolderTest, FoldersOutsideTheDaemonsOwnAndNonFoldersAreRefused) {
  const auto quoted = [](const std::filesystem::path& path) { return "\"" + path.string() + "\""; };
  EXPECT_EQ(refusal(outside), "resource_path " + quoted(outside) + " lies outside the daemon's folders");
  // The opposite case: the link lies inside the owned folder, but its target does not.
  EXPECT_EQ(refusal(owned / "escape"),
            "resource_path " + quoted(owned / "escape") + " lies outside the daemon's folders");
  // The text begins with the owned folder, so comparing it unresolved would let this path in.
  EXPECT_EQ(
      refusal(owned / ".." / ".." / "elsewhere"),
      "resource_path " + quoted(owned / ".." / ".." / "elsewhere") + " lies outside the daemon's folders");
  EXPECT_EQ(refusal(owned / "missing"),
            "resource_path " + quoted(owned / "missing") + " is not an existing folder");
  // A regular file has a canonical path too, so it is the folder check that refuses it.
  EXPECT_EQ(refusal(owned / "file"),
            "resource_path " + quoted(owned / "file") + " is not an existing folder");
  EXPECT_EQ(refusal(box.program_data() / "Halvane-other"),
            "resource_path " + quoted(box.program_data() / "Halvane-other") + " is not an existing folder");
}

}  // namespace
}  // namespace halvane::daemon
