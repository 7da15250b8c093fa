// The daemon's record of its own process in its run folder.

#include "platform/process_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/daemon_process_record.hpp"
#include "base/fs.hpp"
#include "ipc/auth_token.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/processes.hpp"

namespace halvane::daemon {
namespace {

// The token is written first because record_daemon_process opens the brand and run folders but
// does not create them. The file is then decoded and compared with the PID and creation time the
// simulated Windows reports for this process.
TEST(ProcessRecord, NamesThisProcessBesideTheToken) {
  testing::Sandbox box;
  const Branding branding = load_branding();
  ASSERT_TRUE(write_auth_token(branding, AuthToken{}));
  ASSERT_TRUE(record_daemon_process(branding));
  const auto path = box.program_data() / branding.brand_name / "run" / std::string(kDaemonProcessFile);
  auto text = fs::read_file_no_follow(path);
  ASSERT_TRUE(text) << text.error().to_string();
  auto record = decode_daemon_process(*text);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(*record, (DaemonProcessRecord{static_cast<std::uint32_t>(::getpid()),
                                          winsim::process_create_time(::getpid())}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0644.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Covers two refusals in the order of the walk: a brand folder that does not exist, then a run
// folder that others can write to.
TEST(ProcessRecord, WritesNothingIntoAFolderThatIsNotTheDaemons) {
  testing::Sandbox box;
  const Branding branding = load_branding();
  const auto run = box.program_data() / branding.brand_name / "run";
  EXPECT_EQ(record_daemon_process(branding).error().to_string(),
            "Failed to record the daemon's process: " + (box.program_data() / branding.brand_name).string() +
                " does not exist");
  // Creates the brand folder as well. That one passes the ownership check, so the second error
  // names run rather than its parent.
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0777);
  EXPECT_EQ(record_daemon_process(branding).error().to_string(),
            "Failed to record the daemon's process: " + run.string() + " is writable by other accounts");
  // The refusal has to come before the write, so not even a partial record may be left.
  EXPECT_FALSE(std::filesystem::exists(run / std::string(kDaemonProcessFile)));
}

}  // namespace
}  // namespace halvane::daemon
