/*
 * Tests the owned-folder functions against real files in a temporary folder, and OwnedSecurity
 * against the descriptors it builds in memory. The fixture gives each test an empty root, in which
 * the tests plant folders, files or links at the name "Product" before taking it.
 * expect_daemon_only is the shared check of owner and DACL, used both on built descriptors and on
 * those read back from disk. Tests that depend on what the file system can store skip themselves
 * when it cannot.
 */
#include "base/owned_folder.hpp"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/windows_files.hpp"

namespace halvane::fs {
namespace {

namespace fsys = std::filesystem;

// A fresh folder under the temporary folder, removed afterwards.
class OwnedFolderWindowsTest : public ::testing::Test {
 protected:
  // folder_ is only named here, not created, so a test starts with "Product" missing.
  OwnedFolderWindowsTest() {
    std::random_device random;
    root_ = fsys::temp_directory_path() / ("halvane-test-" + std::to_string(random()));
    fsys::create_directories(root_);
    folder_ = root_ / "Product";
  }
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  ~OwnedFolderWindowsTest() override {
    std::error_code ignored;
    fsys::remove_all(root_, ignored);
  }

  // Each call opens the root anew, and the temporary handle closes at the end of the calling
  // statement. The table test relies on this when it deletes and recreates the root between cases.
  Descriptor parent() const { return *open_system_folder(root_, false); }

  fsys::path root_;
  fsys::path folder_;
};

// owner and dacl point into the block held by descriptor, so they are valid only as long as this
// object and a single LocalFree releases all three. A copy would free that block twice.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~Security() { LocalFree(descriptor); }
};

// ASSERT_EQ returns from the enclosing function on failure, which is why this fills an out
// parameter and returns void.
void read_security(const fsys::path& path, Security& security) {
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &security.owner,
                                  nullptr, &security.dacl, nullptr, &security.descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
}

// Owned by the administrators, with a protected DACL that lets only SYSTEM
// and the administrators change it and the users at most read it.
void expect_daemon_only(PSECURITY_DESCRIPTOR descriptor, bool users_read) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  // A protected DACL takes no inherited entries, so the parent folder's rights cannot widen it.
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  // A null DACL grants everyone full access, so it has to be told apart from an empty one.
  ASSERT_NE(dacl, nullptr);
  bool administrators = false;
  bool users = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // Other entry types may be laid out differently, so the type is settled before the SID is
    // read.
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The SID is stored inline in the entry and begins at SidStart.
    PSID sid = &ace->SidStart;
    // An entry for SYSTEM is accepted with whatever mask it has, and its absence is not an error.
    if (IsWellKnownSid(sid, WinLocalSystemSid)) continue;
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      administrators = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
      continue;
    }
    EXPECT_TRUE(IsWellKnownSid(sid, WinBuiltinUsersSid)) << "no one else is named";
    // Read and execute together are 0x1200A9, which leaves 0 here. If FILE_WRITE_DATA (0x2) were
    // granted too, 2 would remain and the check would fail.
    EXPECT_EQ(ace->Mask & ~(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), 0u) << "the users only read";
    users = true;
  }
  EXPECT_TRUE(administrators);
  // Checked in both directions: a missing users entry fails when reading was meant to be allowed,
  // and a present one fails when it was not.
  EXPECT_EQ(users, users_read);
}

// Gives everyone the right to write into `path`, as an open folder would.
void open_to_everyone(const fsys::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // BA is the administrators and WD is everyone; both get full access (FA), inherited by files and
  // folders inside (OICI).
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)",
                                                                   SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  std::wstring name = path.wstring();
  // Only the DACL is set. The owner stays as it was, so the folder becomes OpenToOthers and not
  // OtherOwner.
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // dacl points into this block, so it is freed only after the DACL has been applied.
  LocalFree(descriptor);
}

TEST(OwnedSecurity, GivesTheAdministratorsTheEntryAndOthersAtMostReading) {
  for (const bool folder : {true, false}) {
    for (const unsigned mode : {0700u, 0750u, 0755u, 0600u, 0644u}) {
      SCOPED_TRACE(::testing::Message() << (folder ? "folder " : "file ") << std::oct << mode);
      auto security = OwnedSecurity::for_mode(mode, folder);
      ASSERT_TRUE(security) << security.error().to_string();
      // The read bit for others decides whether the users get an entry: 0755 & 04 is 4, so they
      // do, while 0750 & 04 is 0, so the group bits alone give them nothing.
      expect_daemon_only(security->descriptor(), (mode & 04) != 0);
    }
  }
}

TEST_F(OwnedFolderWindowsTest, NewFoldersAndFilesAreTheDaemonsOwnAndReplacedWhole) {
  for (const unsigned mode : {0700u, 0755u}) {
    SCOPED_TRACE(mode);
    // Without this the second mode would meet the folder of the first and take the path that keeps
    // it.
    fsys::remove_all(folder_);
    auto taken = take_folder_at(parent(), "Product", mode);
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_EQ(taken->moved_aside, "");
    EXPECT_EQ(open_folder_at(parent(), "Product").standing, Standing::Own);

    ASSERT_TRUE(write_file_atomic_at(taken->fd, "record", "first", 0644, Durability::Flushed));
    // The second write uses the same name with other content and another mode, so it has to
    // replace a file that exists.
    ASSERT_TRUE(write_file_atomic_at(taken->fd, "record", "second", 0600, Durability::Unflushed));
    Opened record = open_file_at(taken->fd, "record");
    ASSERT_EQ(record.standing, Standing::Own) << standing_text(record);
    EXPECT_EQ(*read_all(record.fd), "second");
    EXPECT_EQ(std::distance(fsys::directory_iterator(folder_), {}), 1) << "no temporary file is left";
    EXPECT_EQ(open_folder_at(taken->fd, "record").standing, Standing::WrongType);
    EXPECT_EQ(open_file_at(parent(), "Product").standing, Standing::WrongType);
    // An open handle can keep a deleted file's name in the folder, and the second removal would
    // then not find it missing.
    record.fd = Descriptor();
    EXPECT_EQ(remove_file_at(taken->fd, "record"), true);
    EXPECT_EQ(remove_file_at(taken->fd, "record"), false);
    EXPECT_EQ(open_file_at(taken->fd, "record").standing, Standing::Missing);
  }
}

// Where the file system keeps what it is given (Windows; not Wine, which
// makes the security up from the Unix mode), the folder and file on disk
// carry the administrators' security.
TEST_F(OwnedFolderWindowsTest, TheDiskKeepsTheAdministratorsSecurity) {
  auto taken = take_folder_at(parent(), "Product", 0755);
  ASSERT_TRUE(taken) << taken.error().to_string();
  ASSERT_TRUE(write_file_atomic_at(taken->fd, "record", "x", 0600, Durability::Unflushed));
  Security folder;
  read_security(folder_, folder);
  // The owner tells whether the security was stored at all, so it is looked at before the strict
  // checks.
  if (!IsWellKnownSid(folder.owner, WinBuiltinAdministratorsSid))
    GTEST_SKIP() << "this file system does not keep the owner it is given";
  // Mode 0755 lets the users read the folder, while the file's 0600 must leave them without an
  // entry.
  expect_daemon_only(folder.descriptor, true);
  Security file;
  read_security(folder_ / "record", file);
  expect_daemon_only(file.descriptor, false);
}

// A directory symbolic link at the name is moved aside, never followed; Wine
// makes no reparse points (its CreateSymbolicLinkW does nothing).
TEST_F(OwnedFolderWindowsTest, AReparsePointIsNeverFollowed) {
  const fsys::path elsewhere = root_ / "elsewhere";
  fsys::create_directories(elsewhere);
  std::ofstream(elsewhere / "planted") << "planted";
  CreateSymbolicLinkW(folder_.c_str(), elsewhere.c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // INVALID_FILE_ATTRIBUTES has all bits set, the reparse bit included, so a missing entry would
  // pass the first test; the second one catches it.
  if ((GetFileAttributesW(folder_.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      GetFileAttributesW(folder_.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no reparse point could be made here";
  EXPECT_EQ(open_folder_at(parent(), "Product").standing, Standing::Link);
  EXPECT_EQ(open_file_at(parent(), "Product").standing, Standing::Link);
  EXPECT_FALSE(read_file_no_follow(folder_));

  auto taken = take_folder_at(parent(), "Product", 0700);
  ASSERT_TRUE(taken) << taken.error().to_string();
  ASSERT_TRUE(taken->moved_aside.starts_with("Product.untrusted-"));
  // The link itself was renamed and is still a link, so its target was not moved in its place.
  EXPECT_NE(GetFileAttributesW((root_ / taken->moved_aside).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_FALSE(fsys::exists(folder_ / "planted"));
  EXPECT_EQ(std::distance(fsys::directory_iterator(elsewhere), {}), 1) << "nothing is made through the link";
}

TEST_F(OwnedFolderWindowsTest, KeepsItsOwnFolderClosingItAgainAndMovesAnythingElseAsideUnread) {
  const struct {
    std::string name;
    void (*plant)(const fsys::path& folder, const Descriptor& parent);
    Standing standing;  // how the name stands before the take
    bool moved;
  } cases[] = {
      {"own folder open to everyone, with its content",
       [](const fsys::path& folder, const Descriptor& parent) {
         ASSERT_TRUE(take_folder_at(parent, "Product", 0700));
         std::ofstream(folder / "kept") << "kept";
         open_to_everyone(folder);
       },
       Standing::OpenToOthers, false},
      {"file", [](const fsys::path& folder, const Descriptor&) { std::ofstream(folder) << "planted"; },
       Standing::WrongType, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(root_);
    fsys::create_directories(root_);
    c.plant(folder_, parent());
    EXPECT_EQ(open_folder_at(parent(), "Product").standing, c.standing);

    auto taken = take_folder_at(parent(), "Product", 0700);
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_EQ(open_folder_at(parent(), "Product").standing, Standing::Own);
    // "kept" survives only when the same folder stays in place; a new folder starts empty.
    EXPECT_EQ(fsys::exists(folder_ / "kept"), !c.moved);
    ASSERT_TRUE(write_file_atomic_at(taken->fd, "through the handle", "x", 0600, Durability::Unflushed));
    EXPECT_TRUE(fsys::exists(folder_ / "through the handle")) << "the handle is of the folder at the name";
    if (c.moved) {
      ASSERT_TRUE(taken->moved_aside.starts_with("Product.untrusted-")) << taken->moved_aside;
      const fsys::path aside = root_ / taken->moved_aside;
      // "planted" is 7 bytes long, so the file was moved with its size unchanged.
      EXPECT_EQ(fsys::file_size(aside), 7u);
    } else {
      EXPECT_EQ(taken->moved_aside, "");
    }
    // A moved entry leaves two names in the root, the new "Product" and the one set aside;
    // otherwise there is just "Product". A third would be a folder left under its random name.
    EXPECT_EQ(std::distance(fsys::directory_iterator(root_), {}), c.moved ? 2 : 1)
        << "no new folder is left over";
  }
}

TEST_F(OwnedFolderWindowsTest, NamesThatWouldLeaveTheFolderAreRefused) {
  // The list covers the parent folder, both path separators and the empty name. Opening must
  // answer Unusable rather than Missing, since take_folder_at would go on to create a missing
  // name.
  for (const char* name : {"..", "a\\b", "a/b", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_folder_at(parent(), name).standing, Standing::Unusable);
    EXPECT_FALSE(write_file_atomic_at(parent(), name, "x", 0600, Durability::Unflushed));
  }
}

}  // namespace
}  // namespace halvane::fs
