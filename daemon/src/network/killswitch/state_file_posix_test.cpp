/*
 * Tests the state file against a real file system with POSIX owners, modes and links. One test
 * pins the exact bytes, the folder mode and the clean replacement of an older record. The other
 * runs a table of tampered set-ups through the same cycle: write a good record, tamper with it,
 * see it refused with the expected reason, discard it, and write and load again. The fixture gives
 * each test a sandbox and a log capture, and the cases that change ownership run only as root.
 */
#include "network/killswitch/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/fs.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using log::Level;

// The three profiles differ from one another, so a mix-up between domain, private and public shows
// in the comparison.
const WindowsFirewallPolicyState kPolicy{
    {"BlockInbound", "AllowOutbound"}, {"AllowInbound", "AllowOutbound"}, {"NotConfigured", "BlockOutbound"}};

class KillSwitchStateFilePosixTest : public ::testing::Test {
 protected:
  KillSwitchStateFilePosixTest() { branding.derive_defaults(); }

  std::filesystem::path path() const { return killswitch_state_path(branding); }
  void write_raw(const std::string& text) {
    std::filesystem::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << text;
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // Uses lstat so that a link is seen as a link; with stat, the S_ISDIR check below would also
  // pass for a link to a folder.
  mode_t mode_of(const std::filesystem::path& file) const {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_mode;
  }
  uid_t owner_of(const std::filesystem::path& file) const {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_uid;
  }

  testing::Sandbox box;
  testing::LogCapture logs;
  Branding branding{.brand_prefix = "halvane", .brand_name = "HalvaneVPN"};
};

TEST_F(KillSwitchStateFilePosixTest, WritesPrettyJsonInFieldOrderIntoAnAdminOnlyFolder) {
  // The folder must not exist yet, so that the mode checked below is the one the write gave it.
  ASSERT_FALSE(std::filesystem::exists(path().parent_path()));
  const PersistentState state{true, "fd00::1", 1700000000, 4242, kPolicy};
  ASSERT_TRUE(write_persistent_state(branding, state));

  EXPECT_EQ(path(), box.program_data() / "HalvaneVPN" / "killswitch.state");
  // Compares the whole text, which fixes key order, indentation and the missing final newline
  // together.
  EXPECT_EQ(fs::read_file_no_follow(path()).value(),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"vpn_server\": \"fd00::1\",\n"
            "  \"enabled_at\": 1700000000,\n"
            "  \"pid\": 4242,\n"
            "  \"windows_policy\": {\n"
            "    \"domain\": {\n"
            "      \"inbound\": \"BlockInbound\",\n"
            "      \"outbound\": \"AllowOutbound\"\n"
            "    },\n"
            "    \"private\": {\n"
            "      \"inbound\": \"AllowInbound\",\n"
            "      \"outbound\": \"AllowOutbound\"\n"
            "    },\n"
            "    \"public\": {\n"
            "      \"inbound\": \"NotConfigured\",\n"
            "      \"outbound\": \"BlockOutbound\"\n"
            "    }\n"
            "  }\n"
            "}");
  struct stat folder {};
  ASSERT_EQ(::stat(path().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(logs.contains(Level::Debug, "Wrote killswitch state file: " + path().string()));

  // Writes over the longer first record and leaves both optional fields empty, so leftovers of the
  // old text or a wrong treatment of null would show in the load.
  const PersistentState second{true, std::nullopt, 1, 7, std::nullopt};
  ASSERT_TRUE(write_persistent_state(branding, second));
  EXPECT_EQ(load_persistent_state(branding), second);
  // One entry means that the second write replaced the record and left no temporary file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path().parent_path()), {}), 1);
}

// What another account may have planted in place of the daemon's folder or record.
struct Planted {
  std::string name;
  bool needs_root;  // giving a file to another account takes root
  // Called with the state folder after a good record has been written there, so the tampering is
  // the sole reason for a refusal.
  std::function<void(const std::filesystem::path& folder)> plant;
  std::string reason;  // the path and why it is refused, after the sandbox's program-data folder
};

// An account other than root, which is the one the ownership cases run as; the number needs no
// entry in the user database for chown.
constexpr uid_t kNobody = 65534;

std::vector<Planted> planted_cases(const std::filesystem::path& elsewhere) {
  namespace fsys = std::filesystem;
  return {
      {"record open to others", false,
       [](const fsys::path& folder) { fsys::permissions(folder / "killswitch.state", fsys::perms::all); },
       "/HalvaneVPN/killswitch.state is writable by other accounts"},
      {"folder open to others", false, [](const fsys::path& folder) { fsys::permissions(folder, fsys::perms::all); },
       "/HalvaneVPN is writable by other accounts"},
      {"record through a link", false,
       [elsewhere](const fsys::path& folder) {
         // The link leads to the daemon's own intact record, so the refusal can come from the link
         // alone and not from content, owner or mode.
         fsys::rename(folder / "killswitch.state", elsewhere / "killswitch.state");
         fsys::create_symlink(elsewhere / "killswitch.state", folder / "killswitch.state");
       },
       "/HalvaneVPN/killswitch.state is a link"},
      {"folder through a link", false,
       [elsewhere](const fsys::path& folder) {
         fsys::rename(folder / "killswitch.state", elsewhere / "killswitch.state");
         // This removes a directory only when it is empty, so the record has to be moved out
         // before the link can take the folder's name.
         fsys::remove(folder);
         fsys::create_directory_symlink(elsewhere, folder);
       },
       "/HalvaneVPN is a link"},
      {"record of another account", true,
       [](const fsys::path& folder) { ASSERT_EQ(::chown((folder / "killswitch.state").c_str(), kNobody, kNobody), 0); },
       "/HalvaneVPN/killswitch.state is owned by another account"},
      {"folder of another account, with a folder of its own inside", true,
       [](const fsys::path& folder) {
         // The inner folder shows whether old content is carried over: the test later expects that
         // the new state folder does not have it.
         fsys::create_directories(folder / "openvpn");
         ASSERT_EQ(::chown((folder / "openvpn").c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
       },
       "/HalvaneVPN is owned by another account"},
  };
}

TEST_F(KillSwitchStateFilePosixTest, ARecordThatIsNotTheDaemonsOwnIsUnreadableAndDiscardingTakesTheFolderBack) {
  const std::filesystem::path folder = path().parent_path();
  const std::filesystem::path elsewhere = box.root() / "elsewhere";
  const PersistentState record{true, std::nullopt, 1, 7, kPolicy};
  for (const Planted& c : planted_cases(elsewhere)) {
    SCOPED_TRACE(c.name);
    // Without root the two ownership cases are passed over and the other four still run.
    if (c.needs_root && ::geteuid() != 0) continue;
    // Each round starts afresh, because the one before leaves a repaired folder and, in the link
    // cases, a record in the other place. remove_all deletes a link itself and not its target.
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(write_persistent_state(branding, record));
    c.plant(folder);
    // Drops what the set-up logged, so the exact comparison below sees the warnings of the load
    // alone.
    logs.clear();

    // The record still counts as present although it cannot be loaded; this difference is what
    // tells a caller to discard it.
    EXPECT_TRUE(persistent_state_exists(branding));
    EXPECT_EQ(load_persistent_state(branding), std::nullopt);
    EXPECT_EQ(logs.messages(Level::Warn),
              std::vector<std::string>{"Failed to read killswitch state file: " + box.program_data().string() +
                                       c.reason});

    ASSERT_TRUE(discard_persistent_state(branding));
    EXPECT_FALSE(persistent_state_exists(branding));
    EXPECT_TRUE(S_ISDIR(mode_of(folder)));
    // The mask 07777 also covers the set-user, set-group and sticky bits, so the mode must be
    // exactly 0700.
    EXPECT_EQ(mode_of(folder) & 07777, 0700u);
    EXPECT_EQ(owner_of(folder), ::geteuid());
    EXPECT_FALSE(std::filesystem::exists(folder / "openvpn")) << "nothing of another account's is taken over";
    // Nothing is removed through a link.
    EXPECT_EQ(std::filesystem::exists(elsewhere / "killswitch.state"), c.reason.ends_with("is a link"));
    // Proves that the folder is usable again and not merely cleared: a new record is written and
    // passes the ownership checks.
    ASSERT_TRUE(write_persistent_state(branding, record));
    EXPECT_EQ(load_persistent_state(branding), record);
  }
}

}  // namespace
}  // namespace halvane::daemon
