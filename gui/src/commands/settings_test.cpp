// The settings store as the program opens it, and the page's settings commands.

#include "commands/settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "base/async/test_clock.hpp"
#include "base/fs.hpp"
#include "testing/support/gui/command_test_app.hpp"
#include "known_folders/known_folders.hpp"
#include "settings/settings_store.hpp"
#include "testing/support/log_capture.hpp"

namespace halvane::gui {
namespace {

using namespace std::chrono_literals;

// Auto-saves wait on a test clock that never moves unless a test advances it, so whatever is
// on disk was written by an explicit save.
class Settings : public CommandTestApp {
 protected:
  void SetUp() override {}
  // SavedAtExit has already ended the app and reset the handle by the time this runs, so the base
  // teardown is skipped when no handle is held.
  void TearDown() override {
    if (handle) CommandTestApp::TearDown();
  }
  // Starting is left to the test, because one of them must place a file in the data folder first.
  // The store options are filled in before start() so that the store runs its auto-save delay on
  // the test clock.
  void begin() {
    store_options = webshell::store::Options{&clock, io.get_executor()};
    start();
  }
  std::filesystem::path file() const { return handle->app_data_dir() / "settings.json"; }
  // A missing file and one that does not parse both give nullopt, so an empty result alone does
  // not tell which it was.
  std::optional<Json> on_disk() const {
    auto text = fs::read_file_no_follow(file());
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    return parsed ? std::optional<Json>(*parsed) : std::nullopt;
  }

  // Declared before the clock, which is built from it; members are initialised in the order of
  // their declaration.
  asio::io_context io;
  async::TestClock clock{io};
};

// The steps share one store and run in order, so later replies depend on earlier writes. A null
// that was set and a key that was never set read alike, while leaving out `value` is an error and
// not a null.
TEST_F(Settings, NullIsAValueAndUnsetReadsAsNull) {
  begin();
  struct Step {
    const char* command;
    Json args;
    Reply reply;
  } steps[] = {
      {"get_settings", {{"key", "never_set"}}, {true, Json()}},
      {"set_settings", {{"key", "k"}, {"value", nullptr}}, {true, Json()}},
      {"get_settings", {{"key", "k"}}, {true, Json()}},
      {"set_settings", {{"key", "k"}, {"value", {{"a", 1}}}}, {true, Json()}},
      {"get_settings", {{"key", "k"}}, {true, Json{{"a", 1}}}},
      {"set_settings", {{"key", "k"}},
       {false, "invalid args `value` for command `set_settings`: command set_settings missing required key value"}},
      {"set_settings", Json::object(),
       {false, "invalid args `key` for command `set_settings`: command set_settings missing required key key"}},
      {"get_settings", {{"key", nullptr}},
       {false, "invalid args `key` for command `get_settings`: invalid type: null, expected a string"}},
      {"get_settings", {{"key", "k"}}, {true, Json{{"a", 1}}}},
      {"set_settings", {{"key", ""}, {"value", nullptr}}, {true, Json()}},
      {"set_settings", {{"key", "vibrancy_enabled"}, {"value", "no"}}, {true, Json()}},
      {"get_vibrancy_mode", Json::object(), {true, true}},
  };
  for (const auto& step : steps) {
    auto reply = call(step.command, step.args);
    EXPECT_EQ(reply.ok, step.reply.ok) << step.command << " " << step.args.dump();
    EXPECT_EQ(reply.value, step.reply.value) << step.command << " " << step.args.dump();
  }
  // The refused calls left no trace and reading "never_set" created no key. "k" holds its second
  // value, and the string "no" is stored as given although get_vibrancy_mode still replies true.
  EXPECT_EQ(on_disk(), (Json{{"k", {{"a", 1}}}, {"", nullptr}, {"vibrancy_enabled", "no"}}));
}

TEST_F(Settings, TheFileHoldsTheValueWhenSetSettingsRepliesOwnerOnly) {
  begin();
  ASSERT_TRUE(call("set_settings", {{"key", "update_channel"}, {"value", "BETA"}}).ok);
  EXPECT_EQ(on_disk(), (Json{{"update_channel", "BETA"}}));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file is left behind";
}

TEST_F(Settings, ProgramOwnedKeysAreRefusedBothWays) {
  begin();
  // Values are planted through the store itself, since the command under test refuses these keys.
  auto store = *open_settings_store(*handle);
  for (const char* key : {"wireguard_config_list", "fcm_registration", "fcm_persistent_ids"}) {
    store->set(key, Json::array({"secret"}));
    const Json refusal = std::string("The setting \"") + key +
                         "\" is kept by the program and cannot be read or written here";
    auto read = call("get_settings", {{"key", key}});
    EXPECT_FALSE(read.ok) << key;
    EXPECT_EQ(read.value, refusal);
    auto written = call("set_settings", {{"key", key}, {"value", nullptr}});
    EXPECT_FALSE(written.ok) << key;
    EXPECT_EQ(written.value, refusal);
    // The refused write carried null, so finding the array still here shows that the refusal came
    // before any change.
    EXPECT_EQ(store->get(key), Json::array({"secret"})) << key;
  }
  EXPECT_TRUE(call("get_settings", {{"key", "fcm_registration_x"}}).ok) << "only the exact names are the program's";
}

TEST_F(Settings, AnUnreadableFileIsKeptAsBakAndTheStoreStartsEmpty) {
  testing::LogCapture logs;
  // The text breaks off inside a key, so it is not valid JSON although its first member is
  // complete.
  const std::string torn = R"({"first_launch_done": true, "update_chan)";
  // The path is spelled out because file() needs the handle, which exists only after begin(). The
  // check after begin() confirms that both name the same file.
  std::filesystem::path data = known_folders::app_data() / "com.halvane.app";
  std::filesystem::create_directories(data);
  ASSERT_TRUE(fs::write_file_atomic(data / "settings.json", torn));
  begin();
  ASSERT_EQ(file(), data / "settings.json");
  // Null, although the torn text held true for this key: nothing is salvaged from a file that does
  // not parse.
  EXPECT_EQ(call("get_settings", {{"key", "first_launch_done"}}).value, Json());
  EXPECT_EQ(fs::read_file_no_follow(data / "settings.json.bak").value_or(""), torn);
  // The bad file was moved and not copied, and opening the store writes no new one; settings.json
  // comes back with the first save below.
  EXPECT_FALSE(std::filesystem::exists(file()));
  auto warnings = logs.messages(log::Level::Warn);
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const std::string& text) { return text.find("settings.json.bak") != std::string::npos; }))
      << "the move is told";

  ASSERT_TRUE(call("set_settings", {{"key", "language"}, {"value", "de"}}).ok);
  EXPECT_EQ(on_disk(), (Json{{"language", "de"}}));
  EXPECT_EQ(fs::read_file_no_follow(data / "settings.json.bak").value_or(""), torn) << "the copy stays";
}

TEST_F(Settings, ConcurrentWritersOfDifferentKeysAllReachTheFile) {
  begin();
  constexpr int kWriters = 24;
  std::vector<std::future<Reply>> replies;
  // All 24 calls are issued before the first reply is awaited, so their saves can overlap. A save
  // that wrote an outdated snapshot last would lose keys from the file.
  for (int i = 0; i < kWriters; ++i) {
    replies.push_back(shell->invoke("main", "halvane-app://localhost", "set_settings",
                                    Json{{"key", "k" + std::to_string(i)}, {"value", i}}));
  }
  for (auto& reply : replies) ASSERT_TRUE(reply.get().ok);
  auto disk = on_disk();
  ASSERT_TRUE(disk);
  // The default of -1 lies outside the written values 0 to 23, so a missing key fails the
  // comparison.
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(disk->value("k" + std::to_string(i), -1), i);
}

TEST_F(Settings, AChangeWithoutSaveIsWrittenAHundredMillisecondsLater) {
  begin();
  auto store = *open_settings_store(*handle);
  store->set("tray_mode_enabled", true);
  clock.settle();
  // Both sides of the delay are checked: at 99 ms there is no file yet, and one more millisecond
  // makes 100 and brings the write.
  clock.advance(99ms);
  EXPECT_FALSE(on_disk());
  clock.advance(1ms);
  EXPECT_EQ(on_disk(), (Json{{"tray_mode_enabled", true}}));
}

TEST_F(Settings, SavedAtExit) {
  begin();
  auto store = *open_settings_store(*handle);
  store->set("a", 1);
  // The clock has not moved, so no auto-save is due and the file below can come only from this
  // call.
  save_settings_at_exit(*handle);
  EXPECT_EQ(on_disk(), (Json{{"a", 1}}));

  // This change exists only in memory when the app exits, which makes the exit itself responsible
  // for the second write.
  store->set("b", 2);
  // Taken now because file() reads through the handle, which is reset before the file is checked.
  const auto path = file();
  handle->exit(0);
  // The loop's thread must be finished before the file is read, or the check could run ahead of
  // the save at exit.
  loop.join();
  handle.reset();
  auto text = fs::read_file_no_follow(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text).value_or(Json()), (Json{{"a", 1}, {"b", 2}}));
}

// Reads answer on the loop that received them, while saves wait for a worker of their own.
TEST_F(Settings, AReadNeedsNoRuntimeWorkerWhileASaveWaitsForOne) {
  begin();
  // One promise frees all the blocked workers: each job holds its own copy of the shared future
  // and waits on it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> busy = 0;
  // One blocking job is posted per worker. Since a job does not return before the release, `busy`
  // reaches the worker count only when every worker is occupied, and the test waits for that
  // before it calls a command.
  for (std::size_t i = 0; i < runtime.worker_count(); ++i) {
    asio::post(runtime.executor(), [released, &busy] {
      ++busy;
      released.wait();
    });
  }
  while (busy < runtime.worker_count()) std::this_thread::yield();

  auto read = invoke("get_settings", {{"key", "language"}});
  // The limit turns a read that needs a worker into a failure instead of an endless wait.
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read.get().value, Json());
  auto written = invoke("set_settings", {{"key", "language"}, {"value", "de"}});
  // Still pending after 200 ms because no worker is free; once the promise is set below, the same
  // call completes.
  EXPECT_EQ(written.wait_for(200ms), std::future_status::timeout) << "a save never runs on the loop";
  release.set_value();
  EXPECT_TRUE(written.get().ok);
  EXPECT_EQ(call("get_settings", {{"key", "language"}}).value, Json("de"));
}

}  // namespace
}  // namespace halvane::gui
