/*
 * Checks the JSON text of a status report, and where and when the two refreshes, do_update_status
 * and update_status, write it. Tests of the refreshes set cells of a manager built in a sandbox,
 * call a refresh, and then look at the file and at last_status_running. That cell carries state
 * from one refresh to the next: it names the running state last written, so the order of calls
 * within a test matters.
 */
#include "vpn/openvpn/status_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fs.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"
#include "vpn/openvpn/manager.hpp"

namespace halvane::daemon {
namespace {

namespace fsys = std::filesystem;

TEST(OpenVpnStatusFile, WritesIndentedJsonInTheDeclaredOrder) {
  StatusReport report{
      true, 1700000000, {asio::ip::make_address_v4("10.0.0.1"), asio::ip::make_address_v4("10.0.0.2")}, {}};
  // A list with entries puts each address on its own line, while an empty one stays "[]" on the
  // line of its key.
  EXPECT_EQ(status_report_json(report),
            "{\n  \"running\": true,\n  \"create_time\": 1700000000,\n  \"ip_v4\": [\n    \"10.0.0.1\",\n"
            "    \"10.0.0.2\"\n  ],\n  \"ip_v6\": []\n}");
}

class OpenVpnStatusRefreshTest : public ::testing::Test {
 protected:
  fsys::path per_user() const { return box_.root() / "AppData" / "Halvane" / "data" / "status.json"; }
  std::string read(const fsys::path& file) const {
    // A failed read gives a marker text, so a comparison fails with a readable message.
    return fs::read_file_no_follow(file).value_or("<missing>");
  }

  testing::Sandbox box_;
  // Must stay declared before manager_, whose initializer passes it on; members are initialized in
  // the order of declaration.
  async::Broadcast<OpenVpnEvent> events_{kOpenVpnEventCapacity};
  std::shared_ptr<OpenVpnManager> manager_ =
      new_openvpn_manager(std::make_shared<const Branding>(load_branding()), events_);
};

TEST_F(OpenVpnStatusRefreshTest, WritesBesideTheResourceFolderOnlyWhenTheRunningStateChanges) {
  fsys::create_directories(box_.root() / "res");
  // The file goes beside this folder, not into it: <root>/res gives <root>/status.json.
  manager_->resource_path.set(box_.root() / "res");
  manager_->remote_addresses.set({{asio::ip::make_address_v4("10.0.0.1")}, {}});
  manager_->pid.set(42);
  do_update_status(*manager_);
  const auto file = box_.root() / "status.json";
  EXPECT_EQ(read(file),
            "{\n  \"running\": true,\n  \"create_time\": 0,\n  \"ip_v4\": [\n    \"10.0.0.1\"\n  ],\n"
            "  \"ip_v6\": []\n}");
  // With the file gone, any further write would show. The pid is still 42, so the running state
  // equals the remembered true.
  fsys::remove(file);
  update_status(*manager_);
  EXPECT_FALSE(fsys::exists(file)) << "same running state: no write";
  // Without a pid the state turns from true to false, which differs from the remembered value and
  // so causes a write.
  manager_->pid.set(std::nullopt);
  update_status(*manager_);
  EXPECT_TRUE(read(file).starts_with("{\n  \"running\": false,\n")) << read(file);
  EXPECT_EQ(manager_->last_status_running.get(), false);
}

TEST_F(OpenVpnStatusRefreshTest, FolderChoiceWithoutAUsableResourcePath) {
  fsys::create_directories(per_user().parent_path());
  // No resource path: both refreshes use the per-user folder.
  do_update_status(*manager_);
  EXPECT_TRUE(fsys::exists(per_user()));
  fsys::remove(per_user());

  // A resource path whose parent is missing, or an empty one: the light
  // refresh writes nothing, the full one falls back to the per-user folder.
  for (const fsys::path& recorded : {box_.root() / "missing" / "res", fsys::path()}) {
    SCOPED_TRACE(recorded.string());
    manager_->resource_path.set(recorded);
    // Forgets what the round before wrote; otherwise the second round would find the same state,
    // false, and update_status would skip its write.
    manager_->last_status_running.set(std::nullopt);
    do_update_status(*manager_);
    EXPECT_FALSE(fsys::exists(per_user()));
    // Nothing was written, so nothing may be remembered, or the full refresh below would see no
    // change.
    EXPECT_EQ(manager_->last_status_running.get(), std::nullopt);
    update_status(*manager_);
    EXPECT_TRUE(fsys::exists(per_user()));
    fsys::remove(per_user());
  }
}

TEST_F(OpenVpnStatusRefreshTest, ReplacesALinkInsteadOfWritingThroughIt) {
  const auto target = box_.root() / "target.txt";
  { std::ofstream(target) << "keep"; }
  fsys::create_directories(box_.root() / "res");
  fsys::create_symlink(target, box_.root() / "status.json");
  manager_->resource_path.set(box_.root() / "res");
  update_status(*manager_);
  // Writing through the link would have replaced "keep" with the report.
  EXPECT_EQ(read(target), "keep");
  EXPECT_FALSE(fsys::is_symlink(box_.root() / "status.json"));
}

TEST_F(OpenVpnStatusRefreshTest, AFailedWriteIsLoggedAndTriedAgainAtTheNextRefresh) {
  testing::LogCapture logs;
  fsys::create_directories(box_.root() / "res");
  // A folder at the file's own path makes each write fail. It is not empty, so clearing it below
  // takes remove_all.
  fsys::create_directories(box_.root() / "status.json" / "occupied");
  manager_->resource_path.set(box_.root() / "res");
  manager_->pid.set(42);
  do_update_status(*manager_);
  update_status(*manager_);
  EXPECT_EQ(logs.messages(log::Level::Warn),
            (std::vector<std::string>{
                "do_update_status: failed to write status report: Is a directory (os error 21)",
                "update_status: failed to write status report: Is a directory (os error 21)"}));
  // The state stays unset after a failure. That is why the second refresh tried again, giving two
  // warnings, and why the next one writes without any change of pid.
  EXPECT_EQ(manager_->last_status_running.get(), std::nullopt);

  fsys::remove_all(box_.root() / "status.json");
  update_status(*manager_);
  EXPECT_TRUE(fsys::is_regular_file(box_.root() / "status.json"));
  EXPECT_EQ(manager_->last_status_running.get(), true);
}

}  // namespace
}  // namespace halvane::daemon
