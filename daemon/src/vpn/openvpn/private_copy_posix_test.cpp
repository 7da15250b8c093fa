/*
 * Runs PrivateCopies and its folder handling against real folders in a sandbox, looking at the
 * results through file modes, owners and folder listings. The fixture derives the state folder and
 * the "openvpn" folder inside it from the sandbox's program-data folder, and each test first
 * shapes these two and then calls the code under test. Unsuitable folders are expected to end up
 * as own folders of mode 0700, either tightened in place or renamed aside and made anew. Clearing
 * leftovers is expected to leave a folder alone when others can write to it.
 */
#include "vpn/openvpn/private_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/fs.hpp"
#include "testing/support/intruder.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;

unsigned mode_of(const fsys::path& path) {
  // Zeroed so that a failed lstat yields mode 0, which matches none of the modes expected here.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // Drops the file type but keeps the setuid, setgid and sticky bits: a directory's 040700 becomes
  // 0700, while 041700 would give 01700 and fail the comparison.
  return info.st_mode & 07777;
}

class PrivateCopyTest : public ::testing::Test {
 protected:
  // Declared before the paths below, which are computed from it as members are initialised in
  // declaration order.
  testing::Sandbox box_;
  const Branding branding_ = load_branding();
  const fsys::path state_ = box_.program_data() / "HalvaneVPN";
  const fsys::path folder_ = state_ / "openvpn";
};

TEST_F(PrivateCopyTest, WritesOwnerOnlyCopiesAndRemovesThemWhenDropped) {
  fsys::create_directories(folder_);
  // 0777 without 0020 and 0002 is 0755: others may look into the folder but not change it, so it
  // is kept and only its mode has to be tightened.
  fsys::permissions(folder_, fsys::perms::all & ~fsys::perms::group_write & ~fsys::perms::others_write);
  auto copies = PrivateCopies::write(branding_, "client\n", "user\npass\n");
  ASSERT_TRUE(copies) << copies.error().to_string();
  // Taken as copies of the paths, because the object that hands them out is gone after the reset
  // below.
  const fsys::path config = (*copies)->config(), credentials = (*copies)->credentials();
  EXPECT_EQ(config.parent_path(), folder_);
  EXPECT_NE(config, credentials);
  EXPECT_EQ(fs::read_file_no_follow(config).value(), "client\n");
  EXPECT_EQ(fs::read_file_no_follow(credentials).value(), "user\npass\n");
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_EQ(mode_of(credentials), 0600u);
  EXPECT_EQ(mode_of(folder_), 0700u) << "an existing folder of the daemon's is closed to others";

  // Written while the first pair is still alive, so the two pairs share one folder and their names
  // must differ.
  auto second = PrivateCopies::write(branding_, "other\n", "");
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->config(), config) << "each start has its own copies";

  // Drops the owner of the first pair, which is what must delete its two files and leave the
  // second pair in place.
  copies->reset();
  EXPECT_FALSE(fsys::exists(config));
  EXPECT_FALSE(fsys::exists(credentials));
  EXPECT_TRUE(fsys::exists((*second)->config()));
  // A default-made iterator marks the end, so this counts the entries: 2 is the second pair, whose
  // credentials file is expected even though its text is empty.
  EXPECT_EQ(std::distance(fsys::directory_iterator(folder_), fsys::directory_iterator()), 2)
      << "no temporary file is left";
}

TEST_F(PrivateCopyTest, CreatesTheFoldersForTheDaemonAlone) {
  // The result is a temporary that dies with this statement, so the checks below look at the
  // folders after the copies have been dropped.
  ASSERT_TRUE(PrivateCopies::write(branding_, "client\n", ""));
  EXPECT_EQ(mode_of(state_), 0700u);
  EXPECT_EQ(mode_of(folder_), 0700u);
}

// Any user may create folders in the program-data folder, so another account
// may have put anything in the place of the state folder or of the folders in
// it before the daemon made them.
TEST_F(PrivateCopyTest, TakesBackFoldersOthersPutInTheirPlaceAndMovesThemAsideUnread) {
  // Target of the planted links; it has to stay empty throughout a case.
  const fsys::path elsewhere = box_.root() / "elsewhere";
  const fsys::path status = state_ / "openvpn-status";
  // lchown changes a link itself rather than its target. A failing ASSERT returns from this lambda
  // only and marks the test as failed.
  const auto give_away = [](const fsys::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), testing::kIntruderUid, testing::kIntruderUid), 0);
  };
  const struct {
    std::string name;
    bool needs_root;  // giving a folder away needs root
    std::function<void()> plant;
    fsys::path planted;  // what is moved aside; empty when the daemon's own folder is kept
  } cases[] = {
      {"state folder writable by others", false,
       [&] {
         fsys::create_directories(state_);
         ::chmod(state_.c_str(), 0777);
       },
       {}},
      {"private folder writable by its group", false,
       [&] {
         // Mode 0770 lets the group write. The folder still belongs to the daemon, so nothing is
         // moved aside and the mode is expected to become 0700.
         fsys::create_directories(folder_);
         ::chmod(folder_.c_str(), 0770);
       },
       {}},
      {"private folder a link", false,
       [&] {
         fsys::create_directories(state_);
         fsys::create_directory_symlink(elsewhere, folder_);
       },
       folder_},
      {"state folder a link", false,
       [&] { fsys::create_directory_symlink(elsewhere, state_); }, state_},
      {"state folder another account's, with both folders inside", true,
       [&] {
         // Renaming the state folder carries both inner folders along, so only one entry is
         // expected aside, next to the state folder.
         fsys::create_directories(folder_);
         fsys::create_directories(status);
         for (const auto& path : {state_, folder_, status}) give_away(path);
       },
       state_},
      {"private and status folders another account's", true,
       [&] {
         fsys::create_directories(folder_);
         fsys::create_directories(status);
         ::chmod(state_.c_str(), 0700);
         // The state folder stays the daemon's own at 0700, so the two inner folders are the only
         // ones to be replaced.
         for (const auto& path : {folder_, status}) give_away(path);
       },
       folder_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    // Folders moved aside by the previous case lie under program data and would spoil the count.
    // remove_all deletes a link but not its target, so `elsewhere` is emptied separately.
    fsys::remove_all(box_.program_data());
    fsys::create_directories(box_.program_data());
    fsys::remove_all(elsewhere);
    fsys::create_directories(elsewhere);
    c.plant();

    // Kept alive until the end of the pass, so a file written through a planted link would still
    // be in `elsewhere` when that is checked.
    const auto copies = PrivateCopies::write(branding_, "client\n", "secret");
    ASSERT_TRUE(copies) << copies.error().to_string();
    EXPECT_EQ((*copies)->config().parent_path(), folder_);
    // The loop below also inspects the status folder, so it is opened here before its owner and
    // mode are compared.
    ASSERT_TRUE(open_private_folder(branding_, "openvpn-status"));
    for (const auto& folder : {state_, folder_, status}) {
      struct stat info {};
      // lstat does not follow links, so a link left in a folder's place fails S_ISDIR even when it
      // leads to a directory.
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
      EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_TRUE(fsys::is_empty(elsewhere)) << "nothing written through a link";
    std::size_t aside = 0;
    // An empty path has no folder to list, and constructing the iterator on it would throw.
    if (!c.planted.empty()) {
      // The prefix includes ".untrusted-", so for "openvpn" a sibling such as
      // "openvpn-status.untrusted-1" is not counted and the sum stays 1 even when both inner
      // folders were replaced.
      for (const auto& entry : fsys::directory_iterator(c.planted.parent_path()))
        aside += entry.path().filename().string().starts_with(c.planted.filename().string() + ".untrusted-");
    }
    EXPECT_EQ(aside, c.planted.empty() ? 0u : 1u) << "what was planted is kept aside, unread";
  }
}

TEST_F(PrivateCopyTest, LeftoverCopiesAreRemovedAtStartOnlyFromTheDaemonsOwnFolder) {
  fsys::create_directories(folder_);
  // Both levels are set to 0700, so that neither the folder nor its parent gives a reason to skip
  // the clearing.
  fsys::permissions(state_, fsys::perms::owner_all);
  fsys::permissions(folder_, fsys::perms::owner_all);
  ASSERT_TRUE(fs::write_file_atomic(folder_ / "auth-0011", "user\npass\n", 0600));
  // A finished copy and a temporary file of an interrupted write both have to go.
  ASSERT_TRUE(fs::write_file_atomic(folder_ / ".config-0022.tmp", "client\n", 0600));
  remove_leftover_private_copies(folder_);
  EXPECT_TRUE(fsys::is_empty(folder_));

  ASSERT_TRUE(fs::write_file_atomic(folder_ / "auth-0033", "user\npass\n", 0600));
  // Mode 0777 is the only thing changed from the round above, so the surviving file is due to it
  // alone.
  fsys::permissions(folder_, fsys::perms::all);
  remove_leftover_private_copies(folder_);
  EXPECT_TRUE(fsys::exists(folder_ / "auth-0033")) << "a folder others may change is not the daemon's to clear";

  // Neither the folder nor its parent exists; the call merely has to return without throwing.
  remove_leftover_private_copies(box_.root() / "missing" / "openvpn");
}

}  // namespace
}  // namespace halvane::daemon
