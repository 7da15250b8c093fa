/*
 * Runs take_folder_at inside a sandbox, first with different entries planted at the name, then
 * while another account keeps changing that name. Both tests compare the path with the returned
 * descriptor, so the folder handed out has to be the one standing at the name. What needs a second
 * account runs only as root.
 */
#include "base/owned_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "testing/support/intruder.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::fs {
namespace {

namespace fsys = std::filesystem;

// Uses lstat so that a link is reported as a link and not as its target. On failure it records a
// test failure and returns a zeroed struct, and the caller carries on.
struct stat lstat_of(const fsys::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Whether `path` names the folder open as `folder`.
bool names(const fsys::path& path, const Descriptor& folder) {
  struct stat open {};
  const struct stat at = lstat_of(path);
  // Device and inode together identify an entry, so another folder under the same name does not
  // pass.
  return ::fstat(folder.get(), &open) == 0 && at.st_dev == open.st_dev && at.st_ino == open.st_ino;
}

class TakeFolderTest : public ::testing::Test {
 protected:
  // Opens the folder anew at each call, because the cases delete and recreate it and an older
  // descriptor would still refer to the deleted one.
  Descriptor parent() const { return Descriptor(::open(box_.program_data().c_str(), O_RDONLY | O_DIRECTORY)); }

  // Has to stay declared before the two paths, whose initializers call it.
  testing::Sandbox box_;
  const fsys::path folder_ = box_.program_data() / "Product";
  const fsys::path elsewhere_ = box_.root() / "elsewhere";
};

TEST_F(TakeFolderTest, KeepsItsOwnFolderAndMovesAnythingElseAsideUnread) {
  const struct {
    std::string name;
    bool needs_root;  // giving a folder to another account takes root
    std::function<void()> plant;
    bool moved;  // what was there is moved aside, not kept
  } cases[] = {
      {"missing", false, [] {}, false},
      {"own folder open to others, with its content", false,
       [&] {
         fsys::create_directories(folder_ / "kept");
         ::chmod(folder_.c_str(), 0777);
       },
       false},
      {"link to a folder", false, [&] { fsys::create_directory_symlink(elsewhere_, folder_); }, true},
      {"file", false, [&] { std::ofstream(folder_) << "planted"; }, true},
      {"another account's folder, with its content", true,
       [&] {
         fsys::create_directories(folder_ / "planted");
         ASSERT_EQ(::chown(folder_.c_str(), testing::kIntruderUid, testing::kIntruderUid), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    // Starts each case from empty folders, so the entry count at the end covers this case alone.
    fsys::remove_all(box_.program_data());
    fsys::create_directories(box_.program_data());
    fsys::remove_all(elsewhere_);
    fsys::create_directories(elsewhere_);
    c.plant();

    auto taken = take_folder_at(parent(), "Product", 0750);
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_TRUE(names(folder_, taken->fd)) << "the descriptor is of the folder at the name";
    const auto info = lstat_of(folder_);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The folder planted with 0777 must come out as 0750 too: a folder that is kept still gets
    // exactly the mode asked for.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_TRUE(fsys::is_empty(elsewhere_)) << "nothing is made through a link";
    // The expectations are chosen by the start of the case's name, so renaming a case can change
    // what is checked.
    EXPECT_EQ(fsys::exists(folder_ / "kept"), c.name.starts_with("own"));
    EXPECT_FALSE(fsys::exists(folder_ / "planted"));
    if (c.moved) {
      ASSERT_TRUE(taken->moved_aside.starts_with("Product.untrusted-")) << taken->moved_aside;
      const fsys::path aside = box_.program_data() / taken->moved_aside;
      if (c.name == "file") {
        // The 7 bytes of "planted" show that the file was moved with its content intact.
        EXPECT_EQ(fsys::file_size(aside), 7u);
      } else if (c.name.starts_with("link")) {
        // The link itself was moved and still leads to the same place.
        EXPECT_EQ(fsys::read_symlink(aside), elsewhere_);
      } else {
        EXPECT_TRUE(fsys::exists(aside / "planted"));
      }
    } else {
      EXPECT_EQ(taken->moved_aside, "");
    }
    // Two entries are expected when something was moved aside, the new folder and the old entry,
    // and otherwise just the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fsys::directory_iterator(box_.program_data())) ++entries;
    EXPECT_EQ(entries, c.moved ? 2u : 1u) << "no new folder is left over";
  }
}

// Another account keeps re-creating the name, swapping its folder with a link
// and freeing the name again: every take-back still ends with this account's
// folder at the name and its descriptor.
TEST_F(TakeFolderTest, HoldsAgainstAnotherAccountRacingForTheName) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  box_.share_program_data();
  testing::Intruder intruder(box_.program_data(), {"Product"}, {"inside"});
  while (intruder.rounds() < 10) ::usleep(1000);
  // Counts the takes that found something in the way; the check after the loop fails if the race
  // never happened.
  std::size_t moved = 0;
  for (int take = 0; take < 300; ++take) {
    SCOPED_TRACE(take);
    auto taken = take_folder_at(parent(), "Product", 0755);
    ASSERT_TRUE(taken) << taken.error().to_string();
    ASSERT_TRUE(names(folder_, taken->fd));
    const auto info = lstat_of(folder_);
    // This account is root here, so its folders have uid 0.
    ASSERT_EQ(info.st_uid, 0u);
    ASSERT_FALSE(fsys::exists(folder_ / "inside")) << "nothing of the other account's is inside";
    if (!taken->moved_aside.empty()) ++moved;
    // Frees the name for the other account and keeps the taken folder under a name of its own. The
    // wait that follows gives up after 1000 sleeps of 100 microseconds, and the next take then
    // runs even if the name is still free.
    fsys::rename(folder_, box_.program_data() / ("taken-" + std::to_string(take)));
    // The next take-back finds the other account's entry there again.
    for (int wait = 0; wait < 1000 && !fsys::exists(fsys::symlink_status(folder_)); ++wait) ::usleep(100);
  }
  EXPECT_GT(moved, 0u) << "the other account's entries were in the way";
}

}  // namespace
}  // namespace halvane::fs
