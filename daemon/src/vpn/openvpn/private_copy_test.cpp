/*
 * Checks PrivateCopies when it is given the folder itself, using real folders in a sandbox.
 * Suitable folders are created or tightened to 0700, and the copies written there live as long as
 * the object that owns them. In contrast, a folder or parent that is a link, is writable by others
 * or belongs to another account must make the write fail with one fixed message and leave the
 * link's target untouched. The last test applies the same condition to clearing leftovers.
 */
#include "vpn/openvpn/private_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/fs.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;

unsigned mode_of(const fsys::path& path) {
  // Starts at zero, so a path that can't be examined reports mode 0 and fails the comparison
  // instead of yielding a random value.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // The mask removes the type bits: a regular file's 0100600 is returned as 0600.
  return info.st_mode & 07777;
}

class PrivateCopyTest : public ::testing::Test {
 protected:
  // Has to stay the first member, since `state_` and through it `folder_` are built from it.
  testing::Sandbox box_;
  const fsys::path state_ = box_.program_data() / "HalvaneVPN";
  const fsys::path folder_ = state_ / "openvpn";
};

TEST_F(PrivateCopyTest, WritesOwnerOnlyCopiesAndRemovesThemWhenDropped) {
  fsys::create_directories(folder_);
  // Gives 0755, which others can read but not write: acceptable as it stands, yet wider than the
  // 0700 expected after the write.
  fsys::permissions(folder_, fsys::perms::all & ~fsys::perms::group_write & ~fsys::perms::others_write);
  auto copies = PrivateCopies::write(folder_, "client\n", "user\npass\n");
  ASSERT_TRUE(copies) << copies.error().to_string();
  // The paths are copied out so that they can still be looked up once the owner has been reset.
  const fsys::path config = (*copies)->config(), credentials = (*copies)->credentials();
  EXPECT_EQ(config.parent_path(), folder_);
  EXPECT_NE(config, credentials);
  EXPECT_EQ(fs::read_file_no_follow(config).value(), "client\n");
  EXPECT_EQ(fs::read_file_no_follow(credentials).value(), "user\npass\n");
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_EQ(mode_of(credentials), 0600u);
  EXPECT_EQ(mode_of(folder_), 0700u) << "an existing folder of the daemon's is closed to others";

  auto second = PrivateCopies::write(folder_, "other\n", "");
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->config(), config) << "each start has its own copies";

  // Only the first pair may disappear here; `second` still owns its own files.
  copies->reset();
  EXPECT_FALSE(fsys::exists(config));
  EXPECT_FALSE(fsys::exists(credentials));
  EXPECT_TRUE(fsys::exists((*second)->config()));
  // The two remaining entries belong to `second`, so an empty credentials text counts as a file
  // too.
  EXPECT_EQ(std::distance(fsys::directory_iterator(folder_), fsys::directory_iterator()), 2)
      << "no temporary file is left";
}

TEST_F(PrivateCopyTest, CreatesTheFoldersForTheDaemonAlone) {
  // The copies are dropped at the end of this statement, whereas the folders made for them must
  // remain.
  ASSERT_TRUE(PrivateCopies::write(folder_, "client\n", ""));
  EXPECT_EQ(mode_of(state_), 0700u);
  EXPECT_EQ(mode_of(folder_), 0700u);
}

TEST_F(PrivateCopyTest, RefusesFoldersOthersCouldChange) {
  const fsys::path elsewhere = box_.root() / "elsewhere";
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"state folder writable by others",
       [&] {
         fsys::create_directories(state_);
         // Mode 0777 on the parent is enough for a refusal, because whoever can write there can
         // rename or replace the private folder.
         fsys::permissions(state_, fsys::perms::all);
       }},
      {"private folder writable by its group",
       [&] {
         fsys::create_directories(folder_);
         ::chmod(folder_.c_str(), 0770);
       }},
      {"private folder a link",
       [&] {
         fsys::create_directories(state_);
         // The target is a real, empty folder, so following the link would work and leave a
         // visible file in it.
         fsys::create_directories(elsewhere);
         fsys::create_directory_symlink(elsewhere, folder_);
       }},
      {"state folder a link",
       [&] {
         fsys::create_directories(elsewhere);
         // Only the parent is made, since the link itself has to take the state folder's name.
         fsys::create_directories(state_.parent_path());
         fsys::create_directory_symlink(elsewhere, state_);
       }},
      {"private folder another user's",
       [&] {
         fsys::create_directories(folder_);
         // Needs root, hence the skip in the loop. A failure here leaves just this lambda, and the
         // loop goes on to the write.
         ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& [name, setup] : cases) {
    SCOPED_TRACE(name);
    // The case is picked out by the end of its name, so renaming it would also switch off this
    // skip.
    if (name.ends_with("user's") && ::geteuid() != 0) continue;  // giving a folder away needs root
    // Removes what the last case planted. Where `state_` is a link only the link goes, so
    // `elsewhere` needs its own removal.
    fsys::remove_all(state_);
    fsys::remove_all(elsewhere);
    setup();
    const auto copies = PrivateCopies::write(folder_, "client\n", "secret");
    ASSERT_FALSE(copies);
    // The message names the private folder even when its parent is the reason for the refusal.
    EXPECT_EQ(copies.error().description(), "Failed to prepare the private folder " + folder_.string());
    // Several cases don't create `elsewhere`, and is_empty throws on a missing path, so existence
    // is tested first.
    EXPECT_FALSE(fsys::exists(elsewhere) && !fsys::is_empty(elsewhere)) << "nothing written through a link";
  }
}

TEST_F(PrivateCopyTest, LeftoverCopiesAreRemovedAtStartOnlyFromTheDaemonsOwnFolder) {
  fsys::create_directories(folder_);
  // Parent and folder both get 0700, so the first round has no ground for leaving the files.
  fsys::permissions(state_, fsys::perms::owner_all);
  fsys::permissions(folder_, fsys::perms::owner_all);
  ASSERT_TRUE(fs::write_file_atomic(folder_ / "auth-0011", "user\npass\n", 0600));
  // Stands for a write that was cut off before its final rename.
  ASSERT_TRUE(fs::write_file_atomic(folder_ / ".config-0022.tmp", "client\n", 0600));
  remove_leftover_private_copies(folder_);
  EXPECT_TRUE(fsys::is_empty(folder_));

  ASSERT_TRUE(fs::write_file_atomic(folder_ / "auth-0033", "user\npass\n", 0600));
  // Opening the folder to everyone is the sole difference from the first round, and the file must
  // now survive.
  fsys::permissions(folder_, fsys::perms::all);
  remove_leftover_private_copies(folder_);
  EXPECT_TRUE(fsys::exists(folder_ / "auth-0033")) << "a folder others may change is not the daemon's to clear";

  // Passes if it returns normally, with neither the parent nor the folder there.
  remove_leftover_private_copies(box_.root() / "missing" / "openvpn");
}

}  // namespace
}  // namespace halvane::daemon
