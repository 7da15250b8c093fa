/*
 * Drives the front-end update commands through a test shell against a scripted update server, and
 * checks what they leave behind: the reply, the progress events, the files on disk, the served
 * version and the shell's journal. A test usually builds a manifest with release, hands it to the
 * server with offer and then runs a command by name with call. The server's counts of requests,
 * connections and parallel transfers show whether work was done or skipped. One fixture runs with
 * updates on, the other with updates off.
 */
#include "ota/download.hpp"

#include <gtest/gtest.h>

#include "encoding/base64.hpp"
#include "ota/layout.hpp"
#include "testing/support/gui/ota_test_app.hpp"
#include "ota/serve.hpp"

namespace halvane::gui {
namespace {

using nlohmann::json;

// Compares whole journal lines, so a test can tell one page switch from none or from two.
std::size_t count_of(const std::vector<std::string>& journal, const std::string& line) {
  return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), line));
}

// Calls start without an argument, where DisabledFrontendUpdates passes false, so these commands
// do reach the server.
class FrontendDownload : public OtaTestApp {
 protected:
  void SetUp() override {
    OtaTestApp::SetUp();
    start();
  }
};

// The 25 assets and the launch bundle make 26 files to fetch; the generated index.html brings the
// record to 27. Asset 3 gets a percent-encoded asset parameter, which decodes to
// assets/fonts/a.ttf and replaces its default path.
TEST_F(FrontendDownload, PlacesTheBundleThenAtMostTenAssetsAtOnceAndSwitches) {
  json manifest = release("2.1.0", 25, {{3, server.url("/assets/a3.png?asset=assets%2Ffonts%2Fa.ttf")}});
  // The delay makes transfers overlap; without it the peak could stay at 1 even with parallel
  // downloads.
  offer(manifest, {{"delay_ms", 40}});

  auto reply = call("download_frontend_update", {{"force", true}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value.dump(), R"({"available":true,"version":"2.1.0","current_version":"2.1.0","id":"update-2.1.0"})");

  auto events = progress();
  ASSERT_EQ(events.size(), 26u);
  // One file of 26 is 3.84 percent, truncated to 3.
  EXPECT_EQ(events.front(), 3);
  EXPECT_EQ(events.back(), 100);
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end()));
  auto stats = server.stats();
  EXPECT_EQ(stats["asset_requests"], 26);
  EXPECT_LE(stats["peak"].get<int>(), 10);
  EXPECT_GE(stats["peak"].get<int>(), 2) << "the assets were not downloaded in parallel";
  // The bundle's connection, then one kept open by each of the 10 transfers.
  EXPECT_LE(stats["asset_connections"].get<int>(), 11) << "the transfers did not reuse their connections";

  const auto version_dir = frontend() / "2.1.0";
  EXPECT_EQ(frontend_entries(), (std::vector<std::string>{"2.1.0", "current_version.json"}));
  EXPECT_EQ(read(version_dir / "index.html"), render_index_page("Halvane", "_expo/static/js/web/bundle.js"));
  EXPECT_EQ(read(version_dir / "_expo/static/js/web/bundle.js"), read_asset("bundle.js"));
  EXPECT_EQ(read(version_dir / "assets/fonts/a.ttf"), read_asset("a3.png"));
  EXPECT_EQ(read(version_dir / "assets/a24.png"), read_asset("a24.png"));

  auto meta = parse_version_meta(read(frontend() / "current_version.json"));
  ASSERT_TRUE(meta.has_value()) << meta.error().to_string();
  EXPECT_EQ(meta->version, "2.1.0");
  EXPECT_EQ(meta->id, "update-2.1.0");
  EXPECT_EQ(meta->files.size(), 27u);
  EXPECT_EQ(meta->files["index.html"], file_hash(read(version_dir / "index.html")));
  // The record keeps the manifest's exact bytes, because the signature covers those bytes and a
  // re-serialized form could differ.
  EXPECT_EQ(decode_base64(meta->manifest_bytes), manifest.dump());
  EXPECT_EQ(meta->manifest_signature, testing::RsaKey::test_signing_key().sign(manifest.dump()));

  auto served = ota_state(*handle).served();
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->dir, version_dir);
  EXPECT_EQ(served->files.size(), 27u);
  EXPECT_EQ(count_of(shell->journal(), "navigate main halvane-app://localhost/"), 1u);
}

// Two kinds of failure are mixed: a file the server lacks, which surfaces as a hash mismatch, and
// a dropped connection. Transfers run side by side, so a message that names either one passes.
TEST_F(FrontendDownload, FailedAssetsFailTheDownloadAndLeaveNothingBehind) {
  offer(release("2.1.0", 25), {{"missing", {"a3.png"}}, {"drop", {"a7.png"}}});

  auto reply = call("download_frontend_update");
  ASSERT_FALSE(reply.ok);
  const std::string error = reply.value.get<std::string>();
  EXPECT_TRUE(error.starts_with("Failed to download 2 asset(s): ")) << error;
  EXPECT_TRUE(error.find("Hash mismatch for asset a3.png: expected ") != std::string::npos ||
              error.find("Failed to download asset a7.png: ") != std::string::npos)
      << error;
  // One failed asset does not stop the others: the bundle and all 25 assets are still requested.
  EXPECT_EQ(server.stats()["asset_requests"], 26);
  EXPECT_EQ(frontend_entries(), std::vector<std::string>{});
  EXPECT_FALSE(ota_state(*handle).served().has_value());
  EXPECT_EQ(count_of(shell->journal(), "navigate main halvane-app://localhost/"), 0u);
}

TEST_F(FrontendDownload, ANewerVersionCopiesTheFilesTheServedOneHolds) {
  json manifest = release("2.1.0", 5);
  offer(manifest);
  ASSERT_TRUE(call("download_frontend_update").ok);
  const int requests = server.stats()["asset_requests"];
  const auto before = ota_state(*handle).served();

  manifest["id"] = "update-2.2.0";
  manifest["extra"]["expoClient"]["version"] = "2.2.0";
  // With the bundle and all five assets marked missing, a download of any of them would fail, so
  // success proves they were copied.
  offer(manifest, {{"missing", {"bundle.js", "a0.png", "a1.png", "a2.png", "a3.png", "a4.png"}}});
  auto reply = call("download_frontend_update");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(server.stats()["asset_requests"], requests);
  EXPECT_EQ(ota_state(*handle).served()->dir, frontend() / "2.2.0");
  // Even the index page keeps its hash, since its text depends on the title and bundle path and
  // not on the version.
  EXPECT_EQ(ota_state(*handle).served()->files, before->files);
  EXPECT_EQ(read(frontend() / "2.2.0" / "assets/a4.png"), read_asset("a4.png"));
}

// A signed manifest stays valid for ever: one of an older version, replayed by the host or by
// anyone on the way, must not take the window back to that version.
TEST_F(FrontendDownload, TakesOnlyAVersionNewerThanTheActiveAndTheEmbeddedOnesForItsRuntime) {
  offer(release("2.0.20", 2));
  EXPECT_EQ(call("check_frontend_update").value.dump(),
            R"({"available":false,"version":null,"current_version":"2.0.27","id":null})");
  auto older_than_embedded = call("download_frontend_update");
  ASSERT_FALSE(older_than_embedded.ok);
  EXPECT_EQ(older_than_embedded.value,
            "Refused update 2.0.20: not newer than the active front end 2.0.27 (a rollback is the way back)");
  EXPECT_FALSE(std::filesystem::exists(frontend()));

  // The version is new enough here, so the missing runtimeVersion alone causes the error.
  json any_runtime = release("2.2.0", 2);
  any_runtime.erase("runtimeVersion");
  offer(any_runtime);
  EXPECT_EQ(call("download_frontend_update").value, "Manifest missing runtimeVersion");
  EXPECT_FALSE(std::filesystem::exists(frontend()));

  offer(release("2.2.0", 2));
  ASSERT_TRUE(call("download_frontend_update").ok);
  const std::string record = read(frontend() / "current_version.json");
  const int requests = server.stats()["asset_requests"];
  // Against the installed 2.2.0 these are older, equal, a pre-release (which sorts before its
  // release) and no semantic version at all. The force flag does not lift the refusal.
  for (const std::string version : {"2.1.0", "2.2.0", "2.2.0-beta", "latest"}) {
    offer(release(version, 2));
    EXPECT_EQ(call("check_frontend_update", {{"force", true}}).value.dump(),
              R"({"available":false,"version":null,"current_version":"2.2.0","id":null})")
        << version;
    auto reply = call("download_frontend_update", {{"force", true}});
    ASSERT_FALSE(reply.ok) << version;
    EXPECT_EQ(reply.value, "Refused update " + version +
                               ": not newer than the active front end 2.2.0 (a rollback is the way back)");
    EXPECT_EQ(frontend_entries(), (std::vector<std::string>{"2.2.0", "current_version.json"})) << version;
    EXPECT_EQ(read(frontend() / "current_version.json"), record) << version;
    EXPECT_EQ(ota_state(*handle).served()->dir, frontend() / "2.2.0") << version;
  }
  EXPECT_EQ(server.stats()["asset_requests"], requests);

  // As text 2.10.0 would sort before 2.2.0; by number its minor version 10 is greater than 2.
  offer(release("2.10.0", 2));
  EXPECT_EQ(call("check_frontend_update").value["available"], true) << "versions compare by number";
}

// Each case spoils one part of a valid manifest, which must be refused before the first asset
// request. Where the url becomes "x" there is no asset parameter, so the key forms the path:
// assets/../../../escaped.
TEST_F(FrontendDownload, RefusesAVersionOrPathThatWouldLeaveItsFolder) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  } cases[] = {
      {"version ..", [](json& m) { m["extra"]["expoClient"]["version"] = ".."; }},
      {"version with a separator", [](json& m) { m["extra"]["expoClient"]["version"] = "../../escaped"; }},
      {"asset query with ..", [this](json& m) { m["assets"][0]["url"] = server.url("/assets/a0.png?asset=..%2F..%2Fescaped"); }},
      {"absolute asset query", [this](json& m) { m["assets"][0]["url"] = server.url("/assets/a0.png?asset=%2Ftmp%2Fescaped"); }},
      {"asset key with ..", [](json& m) { m["assets"][1]["key"] = "../../../escaped"; m["assets"][1]["url"] = "x"; }},
      {"bundle query with a drive", [this](json& m) { m["launchAsset"]["url"] = server.url("/assets/bundle.js?asset=C:%5Cescaped"); }},
      {"empty component", [this](json& m) { m["assets"][0]["url"] = server.url("/assets/a0.png?asset=a%2F%2Fb"); }},
  };
  for (const auto& c : cases) {
    json manifest = release("2.1.0", 2);
    c.change(manifest);
    offer(manifest);
    auto reply = call("download_frontend_update");
    ASSERT_FALSE(reply.ok) << c.name;
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("Refused manifest: ")) << c.name << ": " << reply.value;
    EXPECT_EQ(frontend_entries(), std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(server.stats()["asset_requests"], 0);
  // The version ../../escaped, resolved from the frontend folder, climbs to the parent of the
  // application data folder, hence the place checked here.
  EXPECT_FALSE(std::filesystem::exists(handle->app_data_dir().parent_path() / "escaped"));
}

TEST_F(FrontendDownload, ARollbackDuringADownloadEndsRolledBack) {
  offer(release("2.1.0", 12), {{"delay_ms", 400}});
  // This returns a future, so the download runs on while the test goes ahead with the rollback.
  auto downloading = shell->invoke("main", "halvane-app://localhost", "download_frontend_update", json::object());
  // Waiting for progress makes the rollback meet a running download and not one that has yet to
  // begin.
  wait_progress(1);
  auto rollback = call("rollback_frontend_update");
  ASSERT_TRUE(rollback.ok) << rollback.value.dump();
  EXPECT_TRUE(rollback.value.is_null());
  auto download = downloading.get();
  EXPECT_FALSE(download.ok) << download.value.dump();
  EXPECT_FALSE(ota_state(*handle).served().has_value());
  EXPECT_FALSE(std::filesystem::exists(frontend()));
  // The rollback's reload must be the last entry: the cancelled download may not switch the window
  // after it.
  EXPECT_EQ(shell->journal().back(), "navigate main halvane-app://localhost/");
}

// The first directive reads as no update. The second, rollBackToEmbedded, counts as available
// although it has no version or id.
TEST_F(FrontendDownload, AnswersDirectivesAndRollsBackWithoutAFrontendFolder) {
  server.script({{"manifest", {{"kind", "directive"}}}});
  EXPECT_EQ(call("check_frontend_update").value.dump(),
            R"({"available":false,"version":null,"current_version":"2.0.27","id":null})");
  EXPECT_EQ(call("download_frontend_update").value.dump(),
            R"({"available":false,"version":null,"current_version":null,"id":null})");

  server.script({{"manifest", {{"kind", "directive"}, {"directive", {{"type", "rollBackToEmbedded"}}}}}});
  EXPECT_EQ(call("check_frontend_update").value.dump(),
            R"({"available":true,"version":null,"current_version":"2.0.27","id":null})");
  // A directive carries no launch bundle, so the download fails even though the check reported
  // something available.
  EXPECT_EQ(call("download_frontend_update").value, "Manifest missing launchAsset");

  auto rollback = call("rollback_frontend_update");
  EXPECT_TRUE(rollback.ok);
  // The single entry belongs to the rollback; neither download above may navigate.
  EXPECT_EQ(count_of(shell->journal(), "navigate main halvane-app://localhost/"), 1u);
}

class DisabledFrontendUpdates : public OtaTestApp {
 protected:
  void SetUp() override {
    OtaTestApp::SetUp();
    start(false);
  }
};

// With updates off the check still gives an ordinary reply, the download is an error and the
// rollback works as usual.
TEST_F(DisabledFrontendUpdates, ReportNoUpdateWithoutAskingTheHost) {
  EXPECT_EQ(call("check_frontend_update").value.dump(),
            R"({"available":false,"version":null,"current_version":"2.0.27","id":null})");
  EXPECT_EQ(call("download_frontend_update").value, "OTA disabled (dev build without --enable-ota)");
  EXPECT_TRUE(call("rollback_frontend_update").ok);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace halvane::gui
