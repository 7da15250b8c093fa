/*
 * Runs the update commands from end to end: an app with the store and updater plugins asks a
 * scripted local host for a release, downloads a small shell script as the package and runs it as
 * the installer. A test sets the host's answers with offer(), starts a check or an install, then
 * looks at the reply, the requests the host saw, the progress events and the file the installer
 * wrote. The constructor has already started an app on the local host; a test that needs another
 * endpoint calls start_app() again.
 */
#include "commands/updates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/fs.hpp"
#include "testing/support/gui/command_test_app.hpp"
#include "settings/settings_store.hpp"
#include "testing/support/update_server.hpp"
#include "webshell/plugins/store.hpp"
#include "webshell/plugins/updater.hpp"

namespace halvane::gui {
namespace {

using webshell::Json;

// The program against the stand-in update host, with a package whose installer records its
// arguments, signed at test time by Debian's minisign tool.
class Updates : public ::testing::Test {
 protected:
  Updates() : host(sandbox.root()), key(sandbox.root() / "key") {
    // The script writes its arguments to `installed`, which is how a test sees that it ran and
    // with what. The comment line of 6000 characters makes the package longer than five chunks of
    // 1024 bytes, so that progress comes in several steps.
    std::ofstream(package) << "#!/bin/sh\nprintf '%s' \"$*\" > '" << installed.string() << "'\n# "
                           << std::string(6000, 'x') << "\n";
    start_app(host.endpoint());
  }

  void start_app(const std::string& endpoint) {
    // Destroys the previous app before the new one is built, so that two never exist side by side
    // in a test.
    app.reset();
    auto context = build_context(nullptr);
    context.plugin_settings["updater"] = Json{{"endpoints", {endpoint}}, {"pubkey", key.public_key()}};
    std::vector<std::unique_ptr<webshell::Plugin>> plugins;
    plugins.push_back(webshell::store::make_plugin());
    plugins.push_back(webshell::updater::make_plugin());
    app.emplace(std::move(plugins), std::move(context));
    app->app().listen(kUpdateProgressEvent, [this](const Json& percent) {
      std::lock_guard lock(mutex);
      progress.push_back(percent.get<std::uint32_t>());
      progressed.notify_all();
    });
  }

  // The host offers `version` signed with `signature` (default: the package's own, by our key).
  void offer(const std::string& version, std::optional<std::string> signature = std::nullopt,
             nlohmann::json package_answer = nlohmann::json::object()) {
    package_answer["file"] = package.string();
    // emplace leaves an existing key alone, so a test's own "chunk" wins over 1024, while "file"
    // above is overwritten in each call.
    package_answer.emplace("chunk", 1024);
    host.script({{"check",
                  {{"status", 200},
                   {"release",
                    {{"version", version},
                     {"notes", "Faster connects"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"url", host.url("/package")},
                     {"signature", signature.value_or(key.sign(package))}}}}},
                 {"package", package_answer}});
  }
  // Takes any JSON value, so that a test can also store a channel that is not a text.
  void set_channel(const Json& channel) {
    (*open_settings_store(app->app()))->set(kUpdateChannelKey, channel);
  }
  std::vector<std::string> paths_requested() const {
    std::vector<std::string> paths;
    for (const auto& request : host.requests()) paths.push_back(request["path"]);
    return paths;
  }
  // Copies under the lock, because the listener may add to the list from another thread, as it
  // does when a download runs through std::async.
  std::vector<std::uint32_t> progress_seen() {
    std::lock_guard lock(mutex);
    return progress;
  }
  // A missing file reads as "not installed", which no installer run in these tests would write.
  std::string installer_arguments() const { return fs::read_file_no_follow(installed).value_or("not installed"); }

  testing::Sandbox sandbox;
  testing::UpdateServer host;
  testing::MinisignKey key;
  std::filesystem::path package = sandbox.root() / "package.exe";
  std::filesystem::path installed = sandbox.root() / "installed";
  std::mutex mutex;
  std::condition_variable progressed;
  std::vector<std::uint32_t> progress;
  // Declared last and so destroyed first: the app's listener uses `mutex`, `progress` and
  // `progressed`, which must outlive it.
  std::optional<CommandApp> app;
};

TEST_F(Updates, ChecksCarryTheStoredChannelOrProduction) {
  // No release has been offered and no channel stored at this point.
  auto none = app->call("check_update", {{"force", false}});
  EXPECT_EQ(none.value.dump(), R"({"available":false,"version":null,"notes":null})");
  set_channel("BETA");
  offer("9.9.9");
  auto offered = app->call("check_update", {{"force", true}});
  EXPECT_EQ(offered.value.dump(), R"({"available":true,"version":"9.9.9","notes":"Faster connects"})");
  set_channel(42);
  EXPECT_TRUE(app->call("check_update").ok) << "force may be left out";

  auto requests = host.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The last three parts are the target, the architecture and the running version, as in the
  // endpoint template that the unreachable-host test spells out.
  EXPECT_EQ(requests[0]["path"], "/releases/windows/x86_64/2.0.15");
  EXPECT_EQ(requests[0]["headers"]["X-Update-Channel"], "production");
  EXPECT_EQ(requests[1]["headers"]["X-Update-Channel"], "BETA");
  EXPECT_EQ(requests[2]["headers"]["X-Update-Channel"], "production") << "a channel that is no text";
  EXPECT_EQ((*open_settings_store(app->app()))->get(kUpdateChannelKey), Json(42)) << "the store is left as it was";
}

// The updater cannot be prepared with such a channel, so check() is not reached. That error is
// returned whatever `force` says, unlike a failed request, which an unforced check turns into "no
// update".
TEST_F(Updates, AChannelWithAControlCharacterFailsBeforeAnyRequest) {
  offer("9.9.9");
  for (const char* channel : {"BETA\r\nX-Injected: 1", "BETA\n", "BE\x01TA"}) {
    set_channel(channel);
    for (bool force : {false, true}) {
      EXPECT_EQ(app->call("check_update", {{"force", force}}).value, Json("failed to parse header value"));
      EXPECT_EQ(app->call("download_and_install_update", {{"force", force}}).value,
                Json("failed to parse header value"));
    }
  }
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(Updates, AnUnreachableHostIsNoUpdateUnlessForced) {
  // Replaces the app from the constructor by one whose endpoint is a local port where no host is
  // expected to answer.
  start_app("http://127.0.0.1:1/releases/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(app->call("check_update", {{"force", false}}).value.dump(),
            R"({"available":false,"version":null,"notes":null})");
  auto forced = app->call("check_update", {{"force", true}});
  EXPECT_FALSE(forced.ok);
  EXPECT_TRUE(forced.value.get<std::string>().starts_with("Could not fetch a valid release JSON from the remote: "))
      << forced.value;
  // An install reports a failed check even without `force`; only check_update hides it.
  EXPECT_FALSE(app->call("download_and_install_update", {{"force", false}}).ok);
}

TEST_F(Updates, InstallsASignedNewerVersionReportingProgress) {
  offer("9.9.9");
  ASSERT_TRUE(download_and_install_update(app->app(), false)) << "signed by Debian's minisign";
  EXPECT_EQ(installer_arguments(), "/S");
  auto seen = progress_seen();
  ASSERT_FALSE(seen.empty());
  // The received count only grows, so the percentages cannot fall, and the last chunk brings them
  // to exactly 100.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100u);
  EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/releases/windows/x86_64/2.0.15", "/package"}));
  EXPECT_EQ(host.requests()[1]["headers"]["X-Update-Channel"], "production") << "the download carries it too";
}

TEST_F(Updates, OnlyAForcedInstallTakesTheRunningVersionAndNothingTakesAnOlderOne) {
  // The row that installs must stay last: the installer's file is not removed between rows, so a
  // later row would no longer read "not installed".
  struct Case {
    const char* version;
    bool force;
    const char* error;  // none: installed
  } cases[] = {
      {"2.0.15", false, "No update available"},
      {"1.9.0", true, "No update available"},
      {"2.0.15", true, nullptr},
  };
  for (const auto& c : cases) {
    offer(c.version);
    auto done = download_and_install_update(app->app(), c.force);
    EXPECT_EQ(done ? "installed" : done.error().to_string(), c.error ? c.error : "installed") << c.version;
    EXPECT_EQ(installer_arguments(), c.error ? "not installed" : "/S") << c.version;
  }
  // Status 204 is the host's way to say that there is no release, which `force` does not change.
  host.script({{"check", {{"status", 204}}}});
  EXPECT_EQ(app->call("download_and_install_update", {{"force", true}}).value, Json("No update available"));
}

TEST_F(Updates, ProgressIsZeroWithoutAContentLength) {
  // Without the length the callback gets no total, so percent() gives 0 for each chunk, the last
  // one included.
  offer("9.9.9", std::nullopt, {{"content_length", false}});
  ASSERT_TRUE(download_and_install_update(app->app(), false));
  auto seen = progress_seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0u), static_cast<long>(seen.size()));
}

TEST_F(Updates, FailedDownloadsInstallNothing) {
  testing::MinisignKey other(sandbox.root() / "other-key");
  auto decoy = sandbox.root() / "decoy.exe";
  std::ofstream(decoy) << "#!/bin/sh\nexit 0\n";
  // The second row has the right key but signs other bytes, the third signs the right bytes with a
  // key the app does not know. Both must fail, as either check alone would let one of them
  // through.
  struct Case {
    const char* name;
    std::optional<std::string> signature;
    nlohmann::json package;
    std::string error;
  } cases[] = {
      {"404", std::nullopt, {{"status", 404}}, "Download request failed with status: 404"},
      {"a signature of other data", key.sign(decoy), nlohmann::json::object(),
       "The package's signature could not be verified"},
      {"a signature by another key", other.sign(package), nlohmann::json::object(),
       "The package's signature could not be verified"},
  };
  for (const auto& c : cases) {
    offer("9.9.9", c.signature, c.package);
    auto reply = app->call("download_and_install_update", {{"force", false}});
    ASSERT_FALSE(reply.ok) << c.name;
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.error)) << c.name << ": " << reply.value;
    EXPECT_EQ(installer_arguments(), "not installed") << c.name;
  }
}

TEST_F(Updates, ASecondDownloadIsRefusedWhileTheFirstRuns) {
  // Chunks of 512 bytes cut the package into at least 12 pieces, and the delay keeps the download
  // running while the second call is made.
  offer("9.9.9", std::nullopt, {{"chunk", 512}, {"delay_ms", 40}});
  auto first = std::async(std::launch::async, [this] { return download_and_install_update(app->app(), false); });
  {
    // The first progress event proves that the other thread holds the download flag. The lock ends
    // with this block, so that the listener can go on recording.
    std::unique_lock lock(mutex);
    progressed.wait(lock, [this] { return !progress.empty(); });
  }
  EXPECT_EQ(app->call("download_and_install_update", {{"force", false}}).value,
            Json("An update is already being downloaded"));
  ASSERT_TRUE(first.get());
  EXPECT_EQ(installer_arguments(), "/S");
  std::filesystem::remove(installed);
  // The guard object cleared the flag when the first call returned, so the same offer can be
  // installed again.
  EXPECT_TRUE(download_and_install_update(app->app(), false)) << "free again once the first ended";
}

}  // namespace
}  // namespace halvane::gui
