/*
 * Checks that the ProgramData lookup lands in the sandbox's drive folder and creates it, and that
 * an unlisted id is refused.
 */
#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>

#include "testing/support/sandbox.hpp"
#include "winsim/text.hpp"

namespace {

TEST(KnownFolderTest, ProgramDataIsTheMachinesDriveFolderMadeOnDemandAndOthersAreUnknown) {
  halvane::testing::Sandbox sandbox;
  const auto expected = sandbox.winsim_dir() / "drive_c" / "ProgramData";
  PWSTR path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(winsim::to_utf8(path), expected.string());
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  CoTaskMemFree(path);

  const KNOWNFOLDERID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Starts as a non-null value, so the check below proves that the failing call cleared it.
  path = reinterpret_cast<PWSTR>(&path);
  EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &path), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(path, nullptr);
}

}  // namespace
