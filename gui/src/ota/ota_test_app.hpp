/*
 * Starts the application on a background thread and lets a test drive it with blocking calls. A
 * test calls start() once, builds a manifest with release(), publishes it with offer(), and then
 * sends commands through call(). Progress events arrive through a listener and are collected under
 * a mutex for progress() and wait_progress(). TearDown() stops the loop and joins its thread
 * before the members that the callbacks use are destroyed.
 */
#pragma once
// For the front-end update tests: the program's command layer on the headless backend with
// OtaState, a private sandbox, the stand-in update host, and releases made of small files.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "ota/download.hpp"
#include "ota/file_hash.hpp"
#include "ota/ota_state.hpp"
#include "ota/serve.hpp"
#include "state/app_state.hpp"
#include "testing/support/ota_server.hpp"
#include "testing/support/sandbox.hpp"
#include "webshell/headless/headless.hpp"
#include "webshell/plugins/store.hpp"

namespace halvane::gui {

class OtaTestApp : public ::testing::Test {
 public:
  using Reply = webshell::HeadlessBackend::Reply;

  void SetUp() override {
    box.set_env("HALVANE_OTA_ENDPOINT", server.endpoint());
    std::filesystem::create_directories(assets_dir);
  }
  void TearDown() override {
    // A test that did not call start(), or whose build failed, has no handle and no thread to
    // join.
    if (!handle) return;
    // The exit request has to come before the join, which waits for run() to return.
    handle->exit(0);
    loop.join();
  }

  // A failed assertion in here leaves start() but not the calling test, which then goes on with an
  // empty handle.
  void start(bool enabled = true) {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    // The plain pointer is taken before ownership moves into the builder, because call() needs the
    // backend later.
    shell = backend.get();
    webshell::Builder builder(std::move(backend), runtime);
    builder.plugin(webshell::store::make_plugin());
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<OtaState>(enabled));
    builder.invoke_handler(dispatch_command);
    builder.register_async_uri_scheme("halvane-app", [](const webshell::AppHandle& app, webshell::SchemeRequest request,
                                                        webshell::SchemeResponder responder) {
      serve_frontend_request(app, request, responder);
    });
    auto app = builder.build(build_context(nullptr));
    ASSERT_TRUE(app.has_value());
    // The handle must be taken before the app is moved into the thread below.
    handle.emplace(app->handle());
    // Listening begins before the loop runs, so early progress events are not missed. The lock is
    // needed because the callback may run on another thread than the test.
    handle->listen(std::string(kFrontendProgressEvent), [this](const webshell::Json& payload) {
      std::lock_guard lock(mutex);
      progress_.push_back(payload.get<int>());
      changed.notify_all();
    });
    loop = std::thread([app = std::move(*app)]() mutable { (void)app.run({}); });
    shell->wait_ready();
  }

  // Blocks until the reply is there, so a test that has to act while a command runs must make this
  // call from a thread of its own.
  Reply call(std::string cmd, webshell::Json payload = webshell::Json::object()) {
    return shell->invoke("main", "halvane-app://localhost", std::move(cmd), std::move(payload)).get();
  }
  std::vector<int> progress() {
    std::lock_guard lock(mutex);
    return progress_;
  }
  // Counts every event since start(), as the list is not cleared between commands. After 30
  // seconds it returns without failing the test, so the caller should check progress() itself.
  void wait_progress(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return progress_.size() >= count; });
  }

  // A release of `version` with a launch bundle and `count` assets "a<i>.png" served from
  // /assets; `asset_url` may give an asset's URL of its own.
  nlohmann::json release(const std::string& version, int count,
                         std::map<int, std::string> asset_url = {}) {
    // File names are the same for every release, so a later one overwrites the bundle and assets
    // of an earlier one, whose manifest hashes then no longer match the files on disk.
    write_asset("bundle.js", "console.log('" + version + "');");
    nlohmann::json assets = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      std::string name = "a" + std::to_string(i) + ".png";
      std::string bytes = write_asset(name, version + " asset " + std::to_string(i));
      // Each hash is computed from the bytes just written. The lookup goes through contains() so
      // that a missing index falls back to the server's own URL.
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
    // Added to the by-value copy, so the caller's object is unchanged. Other keys in it reach the
    // server script as given, while a "dir" of its own is replaced.
    assets["dir"] = assets_dir.string();
    server.script({{"manifest", {{"manifest", manifest}}}, {"assets", assets}});
  }

  std::string write_asset(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // function returns. Binary mode keeps the bytes equal to those that are hashed.
    std::ofstream(assets_dir / name, std::ios::binary) << bytes;
    return bytes;
  }
  std::string read_asset(const std::string& name) { return read(assets_dir / name); }
  // A file that cannot be opened reads as an empty string, so this alone does not show that a file
  // exists.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Needs a handle, so it and frontend_entries() may be used only after a successful start().
  std::filesystem::path frontend() const { return handle->app_data_dir() / "frontend"; }
  // The names in "frontend/".
  std::vector<std::string> frontend_entries() const {
    std::vector<std::string> names;
    // With an error code, a folder that does not exist yet gives an empty list and no exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(frontend(), error)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay the first member: the server and the assets folder are initialized from its root,
  // and members are destroyed in reverse order.
  testing::Sandbox box;
  testing::OtaServer server{box.root()};
  std::filesystem::path assets_dir = box.root() / "host-assets";
  async::Runtime runtime{async::RuntimeOptions{2, 4}};
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  std::thread loop;

 private:
  // Guards progress_, which the listener fills while the test reads it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> progress_;
};

}  // namespace halvane::gui
