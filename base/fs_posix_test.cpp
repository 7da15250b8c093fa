/*
 * Exercises the file helpers on real files in a sandbox folder: replacing a link, cleaning up and
 * setting the mode, and refusing to read through a link.
 */
#include "base/fs.hpp"

#include <gtest/gtest.h>

#include "testing/support/sandbox.hpp"

namespace halvane::fs {
namespace {

TEST(WriteFileAtomic, ReplacesALinkInsteadOfWritingThroughIt) {
  testing::Sandbox box;
  const auto victim = box.root() / "victim";
  const auto target = box.root() / "target";
  ASSERT_TRUE(write_file_atomic(victim, "keep"));
  std::filesystem::create_symlink(victim, target);

  ASSERT_TRUE(write_file_atomic(target, "new"));

  // The rename took over the link's own entry; had the write gone through it, the victim below
  // would read "new".
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(*read_file_no_follow(target), "new");
  EXPECT_EQ(*read_file_no_follow(victim), "keep");
}

TEST(WriteFileAtomic, LeavesNoTemporaryFileBehindAndAppliesTheMode) {
  testing::Sandbox box;
  const auto file = box.root() / "secret";
  ASSERT_TRUE(write_file_atomic(file, "abc", 0600));
  // A leftover temporary file would raise the count to 9.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.root()), {}), 8);  // the sandbox's folders + file
  // All permission bits are compared, so any access for group or others would fail the test too.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ReadFileNoFollow, RefusesALinkAndReportsTheCause) {
  testing::Sandbox box;
  ASSERT_TRUE(write_file_atomic(box.root() / "real", "x"));
  std::filesystem::create_symlink(box.root() / "real", box.root() / "link");
  EXPECT_FALSE(read_file_no_follow(box.root() / "link"));
  // A missing file shows that errno's text and number reach the description.
  auto missing = read_file_no_follow(box.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace halvane::fs
