#include "base/paths.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace halvane::paths {
namespace {

TEST(PathsWindows, TheProgramsOwnFileIsFoundByItsModule) {
  const std::filesystem::path self = current_executable();
  EXPECT_TRUE(std::filesystem::is_regular_file(self)) << self;
  EXPECT_EQ(self.extension(), ".exe");
  EXPECT_EQ(executable_dir(), self.parent_path());
}

// Folders outside the ANSI code page come through whole; a value that is not
// valid UTF-16 names no folder.
TEST(PathsWindows, FolderVariablesAreReadAsWideText) {
  const std::wstring folder = L"C:\\Users\\\u00c5sa \u4e2d\\AppData";
  ASSERT_TRUE(SetEnvironmentVariableW(L"HALVANE_TEST_FOLDER", folder.c_str()));
  EXPECT_EQ(windows_folder("HALVANE_TEST_FOLDER"), std::filesystem::path(folder));
  ASSERT_TRUE(SetEnvironmentVariableW(L"HALVANE_TEST_FOLDER", L"C:\\broken\xd800"));
  EXPECT_EQ(windows_folder("HALVANE_TEST_FOLDER"), std::nullopt);
  ASSERT_TRUE(SetEnvironmentVariableW(L"HALVANE_TEST_FOLDER", nullptr));
  EXPECT_EQ(windows_folder("HALVANE_TEST_FOLDER"), std::nullopt);
}

}  // namespace
}  // namespace halvane::paths
