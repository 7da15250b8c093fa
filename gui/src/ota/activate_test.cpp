/*
 * Tests the start-up check of a stored front end against real files, a record signed with a test
 * key and a headless application. The fixture stores a version that passes; each case then changes
 * one thing, runs the activation and looks at the served state, the log and what is left on disk.
 * Table cases rebuild the fixture between rows, so no row sees the change of an earlier one.
 */
#include "ota/activate.hpp"

#include <gtest/gtest.h>

#include "encoding/base64.hpp"
#include "ota/layout.hpp"
#include "testing/support/gui/ota_test_app.hpp"
#include "ota/serve.hpp"
#include "testing/support/log_capture.hpp"

namespace halvane::gui {
namespace {

using nlohmann::json;

// A stored version "2.1.0" as a download leaves it: a bundle, two assets (one under an "asset"
// query path), the generated index page and the record with the signed manifest.
class StartupCheck : public OtaTestApp {
 public:
  // The untouched fixture has to pass every check: 2.1.0 is newer than the embedded 2.0.27, and
  // the manifest's runtime version is the one the program expects. Otherwise a failing case could
  // fail for a reason other than its own.
  void SetUp() override {
    OtaTestApp::SetUp();
    start();
    dir = frontend() / "2.1.0";
    put("_expo/static/js/web/bundle.js", "bundle();");
    put("assets/a.png", "png bytes");
    put("assets/fonts/f.ttf", "font bytes");
    // Uses the program's own generator with the bundle's path, since the check compares the page
    // byte for byte.
    put("index.html", render_index_page("Halvane", "_expo/static/js/web/bundle.js"));
    // The entries cover the ways to find a path: the bundle and "a.png" by key, the font by the
    // "asset" value of its URL although its key is "f". The last entry has no hash and must be
    // skipped without an error.
    manifest = {{"id", "u1"},
                {"runtimeVersion", "2.0.15"},
                {"launchAsset", {{"key", "bundle"}, {"hash", file_hash("bundle();")}, {"url", "https://h/b"}}},
                {"assets", json::array({{{"key", "a.png"}, {"hash", file_hash("png bytes")}, {"url", "https://h/a"}},
                                        {{"key", "f"}, {"hash", file_hash("font bytes")},
                                         {"url", "https://h/f?asset=assets%2Ffonts%2Ff.ttf"}},
                                        {{"key", "no hash"}}})},
                {"extra", {{"expoClient", {{"version", "2.1.0"}}}}}};
    record(manifest.dump());
  }
  // A fresh program and stored version for the next case of a table.
  void restart() {
    // GoogleTest calls SetUp once per test, so a table has to repeat the cycle by hand. SetUp
    // assigns `dir` and `manifest` anew, which undoes what a row changed in them.
    TearDown();
    handle.reset();
    SetUp();
  }
  void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories((dir / path).parent_path());
    std::ofstream(dir / path, std::ios::binary) << bytes;
  }
  void record(const std::string& signed_bytes, std::optional<std::string> signature = std::nullopt,
              const std::string& version = "2.1.0") {
    // The file list holds a wrong hash for the index page on purpose: the version still passes,
    // which shows that the check relies on the signed manifest and not on this list. An empty
    // `signature` is stored as given; only an absent one is replaced by a valid signature.
    VersionMeta meta{version, "u1", "", "2.0.15", {{"index.html", "wrong"}}, encode_base64(signed_bytes),
                     signature.value_or(testing::RsaKey::test_signing_key().sign(signed_bytes))};
    std::ofstream(frontend() / "current_version.json") << serialize_version_meta(meta);
  }

  std::filesystem::path dir;
  json manifest;
  testing::LogCapture logs;
};

TEST_F(StartupCheck, ServesAVersionThatPassesAndOnlyTheFilesItsManifestNames) {
  // Lies in the version folder but not in the manifest, so it must be neither listed nor served.
  put("planted.js", "evil();");
  activate_stored_frontend(*handle);
  auto served = ota_state(*handle).served();
  // On failure this prints the logged errors, which hold the reason for the rollback.
  ASSERT_TRUE(served.has_value()) << ::testing::PrintToString(logs.messages(log::Level::Error));
  EXPECT_EQ(served->dir, dir);
  EXPECT_EQ(served->files, (std::set<std::string, std::less<>>{"_expo/static/js/web/bundle.js", "assets/a.png",
                                                               "assets/fonts/f.ttf", "index.html"}));
  EXPECT_TRUE(logs.contains(log::Level::Info, "OTA frontend v2.1.0 activated from: " + dir.string()));

  // Requests through the window show that the list in the state governs what is answered: the
  // bundle comes back with its content, while the planted file gives 404 although it exists on
  // disk.
  auto bundle = shell->request("main", "halvane-app://localhost/_expo/static/js/web/bundle.js").get();
  EXPECT_EQ(bundle.body, "bundle();");
  auto planted = shell->request("main", "halvane-app://localhost/planted.js").get();
  EXPECT_EQ(planted.status, 404);
}

TEST_F(StartupCheck, KeepsEverythingWhenThereIsNoVersionToCheck) {
  struct Case {
    const char* name;
    std::function<void(StartupCheck&)> change;
  } cases[] = {
      {"no record", [](StartupCheck& t) { std::filesystem::remove(t.frontend() / "current_version.json"); }},
      {"no index page", [](StartupCheck& t) { std::filesystem::remove(t.dir / "index.html"); }},
  };
  for (const auto& c : cases) {
    restart();
    c.change(*this);
    // Drops what the restart logged, so the expectations see only the messages of the call below.
    logs.clear();
    activate_stored_frontend(*handle);
    EXPECT_FALSE(ota_state(*handle).served().has_value()) << c.name;
    EXPECT_TRUE(logs.contains(log::Level::Info, "No OTA frontend found — using embedded assets")) << c.name;
    // An asset that is still there shows that this path deletes nothing, unlike a failed check.
    EXPECT_TRUE(std::filesystem::exists(dir / "assets/a.png")) << c.name;
  }
}

TEST_F(StartupCheck, DeletesAVersionThatFailsAndServesTheEmbeddedOne) {
  struct Case {
    const char* name;
    std::function<void(StartupCheck&)> change;
    std::string reason;  // prefix
  } cases[] = {
      {"empty metadata", [](StartupCheck& t) { t.record("", ""); },
       "OTA integrity: version 2.1.0 missing signed manifest metadata"},
      {"flipped byte", [](StartupCheck& t) { t.put("_expo/static/js/web/bundle.js", "bundle{};"); },
       "OTA integrity: file _expo/static/js/web/bundle.js has been tampered with (hash mismatch)"},
      {"deleted asset", [](StartupCheck& t) { std::filesystem::remove(t.dir / "assets/fonts/f.ttf"); },
       "OTA integrity: missing file assets/fonts/f.ttf: "},
      {"index with a line break more",
       [](StartupCheck& t) { t.put("index.html", render_index_page("Halvane", "_expo/static/js/web/bundle.js") + "\n"); },
       "OTA integrity: index.html has been tampered with"},
      {"signature over other bytes",
       [](StartupCheck& t) { t.record(t.manifest.dump(), testing::RsaKey::test_signing_key().sign("other")); },
       "Signature verification failed: "},
      {"record names another version than the signed manifest",
       [](StartupCheck& t) {
         // The changed manifest is signed again, so the signature holds and the failure can only
         // come from the version comparison.
         t.manifest["extra"]["expoClient"]["version"] = "2.2.0";
         t.record(t.manifest.dump());
       },
       "OTA integrity: signed manifest is for version 2.2.0, not 2.1.0"},
      {"signed manifest without a runtime version",
       [](StartupCheck& t) {
         // The version still matches and the signature is valid, so the check gets as far as the
         // runtime version.
         t.manifest.erase("runtimeVersion");
         t.record(t.manifest.dump());
       },
       "OTA integrity: signed manifest names no runtime version"},
      {"a version older than the program's own front end",
       [](StartupCheck& t) {
         // The folder, the signed version and the record all move to 2.0.20 together, so they
         // agree with one another and only the comparison with the embedded 2.0.27 fails. `dir`
         // follows the rename, because the loop below looks there for the deleted folder.
         const auto older = t.frontend() / "2.0.20";
         std::filesystem::rename(t.dir, older);
         t.dir = older;
         t.manifest["extra"]["expoClient"]["version"] = "2.0.20";
         t.record(t.manifest.dump(), std::nullopt, "2.0.20");
       },
       "OTA integrity: version 2.0.20 is not newer than the embedded front end 2.0.27"},
  };
  for (const auto& c : cases) {
    restart();
    c.change(*this);
    logs.clear();
    activate_stored_frontend(*handle);
    EXPECT_FALSE(ota_state(*handle).served().has_value()) << c.name;
    auto errors = logs.messages(log::Level::Error);
    // Exactly one error: the check stops at its first failure, and the rollback adds no second
    // message.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    // Compared as a prefix, because some reasons end with the text of an underlying error.
    EXPECT_TRUE(errors[0].starts_with("OTA rollback: " + c.reason)) << c.name << ": " << errors[0];
    EXPECT_FALSE(std::filesystem::exists(dir)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(frontend() / "current_version.json")) << c.name;
  }
}

TEST_F(StartupCheck, RemovesTemporaryFoldersAndNothingOutsideTheFrontendFolder) {
  std::filesystem::create_directories(frontend() / ".tmp-0b1e" / "assets");
  std::filesystem::create_directories(handle->app_data_dir() / "outside");
  // The name points out of the "frontend" folder. It is refused before the manifest or the
  // signature is looked at, so their contents do not matter here.
  VersionMeta meta{"../outside", "u1", "", "2.0.15", {}, "e30=", "x"};
  std::ofstream(frontend() / "current_version.json") << serialize_version_meta(meta);

  activate_stored_frontend(*handle);
  EXPECT_FALSE(std::filesystem::exists(frontend() / ".tmp-0b1e"));
  // The folder that the record pointed at survives, and so does the stored 2.1.0, which the record
  // did not name. Only the record and the temporary folder go.
  EXPECT_TRUE(std::filesystem::exists(handle->app_data_dir() / "outside"));
  EXPECT_TRUE(std::filesystem::exists(dir / "index.html"));
  EXPECT_FALSE(std::filesystem::exists(frontend() / "current_version.json"));
  EXPECT_FALSE(ota_state(*handle).served().has_value());
}

}  // namespace
}  // namespace halvane::gui
