// The auth token file.

#include "ipc/auth_token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/fs.hpp"
#include "testing/support/intruder.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

// The bytes run from 0xA0 to 0xBF, all different, so a swapped or missing byte would change the
// hexadecimal text.
const AuthToken kToken = [] {
  AuthToken token{};
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(0xA0 + i);
  return token;
}();

// Each test gets its own sandbox, and run_folder() spells out the expected location independently
// of auth_token_path, so the two can be checked against each other.
class AuthTokenFile : public ::testing::Test {
 protected:
  Branding branding = load_branding();
  testing::Sandbox box;
  std::filesystem::path run_folder() const { return box.program_data() / "Halvane" / "run"; }
};

TEST_F(AuthTokenFile, HoldsTheHexTokenUnderTheBrandNamesRunFolder) {
  box.set_env("PROGRAMDATA", box.program_data().string());
  ASSERT_EQ(auth_token_path(branding), run_folder() / "auth_token");
  ASSERT_TRUE(write_auth_token(branding, kToken));
  EXPECT_EQ(fs::read_file_no_follow(run_folder() / "auth_token").value_or(""), auth_token_hex(kToken));

  // A changed first byte alters the first two characters of the text, so the second read proves
  // that the old file was replaced.
  AuthToken next = kToken;
  next[0] = 0;
  ASSERT_TRUE(write_auth_token(branding, next));
  EXPECT_EQ(fs::read_file_no_follow(run_folder() / "auth_token").value_or(""), auth_token_hex(next));
  // The folder may hold one entry, the token; a leftover temporary file from either write would
  // raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run_folder()), {}), 1)
      << "no temporary file is left";
}

TEST_F(AuthTokenFile, TakesTheFolderAwayFromOthers) {
  box.set_env("PROGRAMDATA", box.program_data().string());
  std::filesystem::create_directories(run_folder());
  // The folder starts out writable by everyone, although it already belongs to the account running
  // the test, so here the mode alone has to be corrected.
  std::filesystem::permissions(run_folder(), std::filesystem::perms::all);
  ASSERT_TRUE(write_auth_token(branding, kToken));
  struct stat info {};
  ASSERT_EQ(::stat(run_folder().c_str(), &info), 0);
  // The mask 022 picks the write bits of group and others; 0777 would leave 022, while 0755 leaves
  // 0.
  EXPECT_EQ(info.st_mode & 022, 0u);
}

// Runs the same write against each kind of planted obstacle and checks three outcomes: the token
// is readable in proper folders, nothing went through a link, and the obstacle was kept under
// another name.
TEST_F(AuthTokenFile, AnythingPlantedOnTheWayIsMovedAsideUnreadAndTheDaemonsOwnFoldersTakeItsPlace) {
  namespace fsys = std::filesystem;
  box.set_env("PROGRAMDATA", box.program_data().string());
  const fsys::path product = run_folder().parent_path();
  const fsys::path elsewhere = box.root() / "elsewhere";
  // lchown changes a link itself and not its target. The id 65534 merely has to differ from the
  // account that runs the test.
  const auto give_away = [](const fsys::path& path) { ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0); };
  const struct {
    std::string name;
    bool needs_root;  // giving a folder to another account takes root
    std::function<void()> plant;
    fsys::path planted;
  } cases[] = {
      {"product folder a link", false, [&] { fsys::create_directory_symlink(elsewhere, product); }, product},
      {"run folder a link", false,
       [&] {
         fsys::create_directories(product);
         fsys::create_directory_symlink(elsewhere / "run", run_folder());
       },
       run_folder()},
      {"product folder a file", false, [&] { std::ofstream(product) << "x"; }, product},
      {"product folder of another account, with its own run folder and token", true,
       [&] {
         fsys::create_directories(run_folder());
         std::ofstream(run_folder() / "auth_token") << "planted";
         for (const auto& path : {product, run_folder(), run_folder() / "auth_token"}) give_away(path);
       },
       product},
      {"run folder of another account", true,
       [&] {
         fsys::create_directories(run_folder());
         std::ofstream(run_folder() / "auth_token") << "planted";
         give_away(run_folder());
       },
       run_folder()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips just this case, so the ones that need no second account still run without root.
    if (c.needs_root && ::geteuid() != 0) continue;
    // The previous case leaves folders, a token and moved-aside entries behind; without this reset
    // they would spoil the count of 1 below.
    fsys::remove_all(box.program_data());
    fsys::remove_all(elsewhere);
    // The link targets get a real "run" folder, so a write that followed a link would succeed and
    // leave its file here, where the emptiness check finds it.
    fsys::create_directories(elsewhere / "run");
    fsys::create_directories(box.program_data());
    c.plant();

    ASSERT_TRUE(write_auth_token(branding, kToken));
    EXPECT_EQ(fs::read_file_no_follow(run_folder() / "auth_token").value_or(""), auth_token_hex(kToken));
    for (const auto& folder : {product, run_folder()}) {
      struct stat info {};
      // lstat describes the entry itself; stat would follow a surviving link and report the folder
      // behind it as if all were well.
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_uid, ::geteuid());
      EXPECT_EQ(info.st_mode & 022, 0u);
    }
    EXPECT_TRUE(fsys::is_empty(elsewhere / "run")) << "nothing is written through a link";
    std::vector<fsys::path> aside;
    // Looks beside the planted entry, which is the program-data folder for the product cases and
    // the product folder for the "run" cases, for names such as "run.untrusted-" plus a suffix.
    for (const auto& entry : fsys::directory_iterator(c.planted.parent_path())) {
      if (entry.path().filename().string().starts_with(c.planted.filename().string() + ".untrusted-"))
        aside.push_back(entry.path());
    }
    EXPECT_EQ(aside.size(), 1u) << "what was planted is kept aside, for an administrator to look at";
  }
}

// Another account keeps re-creating the product folder, swapping it with a
// link and removing it again, with a "run" folder of its own inside.
TEST_F(AuthTokenFile, TheTokenReachesTheDaemonsOwnFolderWhileAnotherAccountRacesForIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  namespace fsys = std::filesystem;
  box.share_program_data();
  const fsys::path product = run_folder().parent_path();
  // The intruder works in parallel with the writes, and the wait below lets it complete ten rounds
  // first, so the race is already under way at write 0.
  testing::Intruder intruder(box.program_data(), {"Halvane"}, {"run"});
  while (intruder.rounds() < 10) ::usleep(1000);
  for (int write = 0; write < 100; ++write) {
    SCOPED_TRACE(write);
    AuthToken token = kToken;
    // Values 0 to 99 give each round its own token, so reading back one from an earlier round
    // would fail the comparison.
    token[0] = static_cast<std::uint8_t>(write);
    const Status written = write_auth_token(branding, token);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(fs::read_file_no_follow(run_folder() / "auth_token").value_or(""), auth_token_hex(token));
    for (const auto& folder : {product, run_folder()}) {
      struct stat info {};
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 0u) << folder;
      // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0755
      // and not merely free of foreign write access.
      EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
    }
    // The next write finds the name free for the other account again.
    fsys::rename(product, box.program_data() / ("earlier-" + std::to_string(write)));
  }
}

TEST_F(AuthTokenFile, AFolderInTheTokensPlaceFailsTheWrite) {
  box.set_env("PROGRAMDATA", box.program_data().string());
  // A file cannot be renamed over a folder, and the "busy" entry keeps that folder from being
  // empty, so the final step fails after the folders were taken successfully.
  std::filesystem::create_directories(run_folder() / "auth_token" / "busy");
  const Status blocked = write_auth_token(branding, kToken);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().description().starts_with("Failed to write auth token to "))
      << blocked.error().description();
}

}  // namespace
}  // namespace halvane::daemon
