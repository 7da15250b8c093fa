/*
 * Runs the file helpers in a real folder that the fixture creates for each test and removes
 * afterwards. One test takes a file through writing, replacing, removal and absence; the other
 * plants a symbolic link and skips where none can be made.
 */
#include "base/fs.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace halvane::fs {
namespace {

namespace fsys = std::filesystem;

class FsWindowsTest : public ::testing::Test {
 protected:
  FsWindowsTest() {
    std::random_device random;
    // A name outside the ANSI code page: paths reach Windows as wide text.
    root_ = fsys::temp_directory_path() / fsys::path(u8"halvane-test-\u00e5\u4e2d");
    root_ += std::to_string(random());
    fsys::create_directories(root_);
  }
  ~FsWindowsTest() override {
    // With an error code, remove_all reports file-system errors without throwing, which would end
    // the program in a destructor.
    std::error_code ignored;
    fsys::remove_all(root_, ignored);
  }
  fsys::path root_;
};

TEST_F(FsWindowsTest, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const fsys::path file = root_ / u8"r\u00e9glages.json";
  ASSERT_TRUE(write_file_atomic(file, "first", 0644, Durability::Flushed));
  ASSERT_TRUE(write_file_atomic(file, "second", 0600, Durability::Unflushed));
  EXPECT_EQ(*read_file_no_follow(file), "second");
  // Only the file itself may remain; a temporary file left by either write would raise the count.
  EXPECT_EQ(std::distance(fsys::directory_iterator(root_), {}), 1);
  EXPECT_EQ(remove_file(file), true);
  EXPECT_EQ(remove_file(file), false);
  auto missing = read_file_no_follow(file);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().description().ends_with("(os error 2)")) << missing.error().description();
  // The temporary file goes beside the target, so a missing folder already fails its creation.
  EXPECT_FALSE(write_file_atomic(root_ / "no folder" / "file", "x"));
}

// Wine makes no reparse points (its CreateSymbolicLinkW does nothing).
TEST_F(FsWindowsTest, ALinkIsNotReadAndIsReplacedRatherThanWrittenThrough) {
  const fsys::path victim = root_ / "victim";
  const fsys::path link = root_ / "link";
  ASSERT_TRUE(write_file_atomic(victim, "keep"));
  // The result is not tested here; the attributes read next show whether a link really stands at
  // the name.
  CreateSymbolicLinkW(link.c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "no reparse point could be made here";

  EXPECT_FALSE(read_file_no_follow(link));
  ASSERT_TRUE(write_file_atomic(link, "new"));
  EXPECT_EQ(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(*read_file_no_follow(link), "new");
  EXPECT_EQ(*read_file_no_follow(victim), "keep");
}

}  // namespace
}  // namespace halvane::fs
