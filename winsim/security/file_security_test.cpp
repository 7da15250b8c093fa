// The security of a file or folder as Windows would show it, read from its Linux owner and mode.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/support/sandbox.hpp"
#include "winsim/text.hpp"

namespace {

// A failed conversion yields "invalid", which then shows up as a plain mismatch in the comparison.
// The text is copied before LocalFree releases the original.
std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "invalid";
  std::string converted = winsim::to_utf8(std::u16string_view(text));
  LocalFree(text);
  return converted;
}

struct Security {
  DWORD error = 0;
  std::string owner;
  std::vector<std::pair<std::string, ACCESS_MASK>> allowed;  // the DACL's entries, in order
};

// Reads a path's security through the public functions and turns it into values that compare
// directly. It also checks on every call that GetAce refuses the index just past the last entry.
Security security_of(const std::filesystem::path& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Security security;
  security.error = GetNamedSecurityInfoW(winsim::to_utf16(path.string()).c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                         &dacl, nullptr, &descriptor);
  // On failure there is no descriptor to read or free, so only the error is filled in.
  if (security.error != ERROR_SUCCESS) return security;
  security.owner = sid_text(owner);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID entry = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &entry));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // SidStart is the first word of the SID stored inside the entry, so its address serves as the
    // SID. The cast is needed because PSID is not a pointer to const.
    security.allowed.emplace_back(sid_text(const_cast<DWORD*>(&ace->SidStart)), ace->Mask);
  }
  LPVOID past = nullptr;
  EXPECT_FALSE(GetAce(dacl, dacl->AceCount, &past));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Must come last, since the owner and the DACL point into this block.
  LocalFree(descriptor);
  return security;
}

TEST(FileSecurityTest, TheOwnerAndTheModeMakeTheAccessList) {
  // Only root may give a file to another user with chown.
  if (::geteuid() != 0) GTEST_SKIP() << "files of another account need root";
  halvane::testing::Sandbox box;
  constexpr ACCESS_MASK kWrite = FILE_GENERIC_WRITE;
  constexpr ACCESS_MASK kRead = FILE_GENERIC_READ;
  constexpr ACCESS_MASK kReadRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  // These two entries open each expected list. The lists are compared as vectors, so the order
  // counts as well as the content.
  const std::vector<std::pair<std::string, ACCESS_MASK>> administrative = {{"S-1-5-18", FILE_ALL_ACCESS},
                                                                             {"S-1-5-32-544", FILE_ALL_ACCESS}};
  const auto with = [&](std::vector<std::pair<std::string, ACCESS_MASK>> more) {
    auto all = administrative;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Each case is a mode with the entries it must give. For the user's file, 0640 splits into 6 for
  // the owner (read, write and WRITE_DAC), 4 for the group (read) and 0 for everyone else, which
  // leaves no entry. READ_CONTROL is not listed there because FILE_GENERIC_READ already includes
  // it.
  const struct {
    const char* name;
    bool folder;
    uid_t user;
    gid_t group;
    mode_t mode;
    std::string owner;
    std::vector<std::pair<std::string, ACCESS_MASK>> allowed;
  } cases[] = {
      {"root's file", false, 0, 0, 0644, "S-1-5-18", with({{"S-1-1-0", kRead}})},
      {"root's file anyone writes", false, 0, 0, 0666, "S-1-5-18", with({{"S-1-1-0", kRead | kWrite}})},
      {"root's private file", false, 0, 0, 0600, "S-1-5-18", administrative},
      {"a user's file", false, 65534, 65534, 0640, "S-1-5-21-0-0-0-65534",
       with({{"S-1-5-21-0-0-0-65534", kRead | kWrite | WRITE_DAC}, {"S-1-5-21-0-0-1-65534", kRead}})},
      {"root's folder", true, 0, 0, 0755, "S-1-5-18", with({{"S-1-1-0", kReadRun}})},
      {"a folder anyone changes", true, 0, 0, 0777, "S-1-5-18",
       with({{"S-1-1-0", kReadRun | kWrite | FILE_DELETE_CHILD}})},
      {"a folder anyone adds to", true, 0, 0, 01777, "S-1-5-18", with({{"S-1-1-0", kReadRun | kWrite}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = box.root() / c.name;
    if (c.folder) {
      std::filesystem::create_directory(path);
    } else {
      std::ofstream(path) << "x";
    }
    ASSERT_EQ(::chown(path.c_str(), c.user, c.group), 0);
    // Sets the mode explicitly, so the umask in force when the file was created has no influence.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const Security security = security_of(path);
    ASSERT_EQ(security.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(security.owner, c.owner);
    EXPECT_EQ(security.allowed, c.allowed);
  }
}

// Covers a path that does not exist, an object type other than a file and a request for the SACL.
TEST(FileSecurityTest, RefusesWhatWindowsRefuses) {
  halvane::testing::Sandbox box;
  EXPECT_EQ(security_of(box.root() / "missing").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::u16string name = winsim::to_utf16(box.root().string());
  // The folder exists and the descriptor pointer is valid, so only the object type can cause this
  // error.
  EXPECT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, SACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
}

}  // namespace
