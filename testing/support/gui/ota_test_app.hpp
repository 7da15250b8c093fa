#pragma once
// For the front-end update tests: the program's command layer on the headless backend with
// OtaState, a private sandbox, the stand-in update host, and releases made of small files.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "ota/download.hpp"
#include "ota/file_hash.hpp"
#include "ota/ota_state.hpp"
#include "ota/serve.hpp"
#include "testing/support/ota_server.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/gui/headless_app.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui {

class OtaTestApp : public ::testing::Test, public HeadlessApp {
 public:
  OtaTestApp() : HeadlessApp(async::RuntimeOptions{2, 4}) {}

  void SetUp() override {
    box.set_env("HALVANE_OTA_ENDPOINT", server.endpoint());
    std::filesystem::create_directories(assets_dir);
  }
  // Ends the loop while `box` and `server` still exist: the destructor of the base HeadlessApp
  // runs after these members are gone.
  void TearDown() override { stop(); }

  // ASSERT_TRUE leaves `start` alone on failure; the calling test goes on unless it checks for the
  // failure itself.
  void start(bool enabled = true) {
    auto launched = launch(
        [enabled](webshell::Builder& builder) {
          builder.plugin(webshell::store::make_plugin());
          builder.manage(std::make_shared<OtaState>(enabled));
          builder.register_async_uri_scheme("halvane-app", [](const webshell::AppHandle& app, webshell::SchemeRequest request,
                                                              webshell::SchemeResponder responder) {
            serve_frontend_request(app, request, responder);
          });
        },
        {std::string(kFrontendProgressEvent)});
    ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
  }

  // Needs no filter by name, since `start` records a single event name. Payloads 0, 50 and 100
  // give {0, 50, 100}; a payload that is no number makes `get<int>` throw.
  std::vector<int> progress() {
    std::vector<int> percents;
    for (const Event& event : events()) percents.push_back(event.payload.get<int>());
    return percents;
  }
  // Counts the events since the fixture was made, not since the call. It also returns after 30
  // seconds without them, so the test still has to check `progress()`.
  void wait_progress(std::size_t count) {
    wait_until([&](const std::vector<Event>& all) { return all.size() >= count; }, std::chrono::seconds(30));
  }

  // A release of `version` with a launch bundle and `count` assets "a<i>.png" served from
  // /assets; `asset_url` may give an asset's URL of its own.
  nlohmann::json release(const std::string& version, int count,
                         std::map<int, std::string> asset_url = {}) {
    write_asset("bundle.js", "console.log('" + version + "');");
    nlohmann::json assets = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      std::string name = "a" + std::to_string(i) + ".png";
      // The version is part of the bytes, so the same asset hashes differently in each version:
      // asset 1 of "1.2.0" holds "1.2.0 asset 1".
      std::string bytes = write_asset(name, version + " asset " + std::to_string(i));
      assets.push_back({{"key", name},
                        {"hash", file_hash(bytes)},
                        {"contentType", "image/png"},
                        {"url", asset_url.contains(i) ? asset_url[i] : server.url("/assets/" + name)}});
    }
    return {{"id", "update-" + version},
            {"createdAt", "2026-12-01T00:00:00Z"},
            {"runtimeVersion", "2.0.15"},
            {"launchAsset", {{"key", "bundle"}, {"hash", file_hash(read_asset("bundle.js"))},
                             {"url", server.url("/assets/bundle.js")}}},
            {"assets", assets},
            {"extra", {{"expoClient", {{"version", version}}}}}};
  }
  void offer(const nlohmann::json& manifest, nlohmann::json assets = nlohmann::json::object()) {
    // Overwrites a "dir" the caller gave; other keys in `assets` reach the host's script
    // unchanged.
    assets["dir"] = assets_dir.string();
    server.script({{"manifest", {{"manifest", manifest}}}, {"assets", assets}});
  }

  std::string write_asset(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller hashes or serves it.
    std::ofstream(assets_dir / name, std::ios::binary) << bytes;
    return bytes;
  }
  std::string read_asset(const std::string& name) { return read(assets_dir / name); }
  static std::string read(const std::filesystem::path& path) {
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path frontend() const { return handle->app_data_dir() / "frontend"; }
  // The names in "frontend/".
  std::vector<std::string> frontend_entries() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(frontend(), error)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // `box` stays first: `server` and `assets_dir` are initialised from its root, in declaration
  // order.
  testing::Sandbox box;
  testing::OtaServer server{box.root()};
  std::filesystem::path assets_dir = box.root() / "host-assets";
};

}  // namespace halvane::gui
