/*
 * Runs the file-system plugin's operations as the page would, against real files in a sandbox. One
 * table of paths checks what may be read and what is refused, and the rest follows folder
 * creation, existence, raw bytes and reading by lines.
 */
#include "webshell/plugins/fs.hpp"

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "testing/support/webshell/test_app.hpp"

namespace halvane::webshell::fs_plugin {
namespace {

TEST(FsPlugin, ReachesOnlyTheApplicationsOwnFolders) {
  testing::Sandbox sandbox;
  auto context = plugins::test_context();
  plugins::grant(context, "fs",
                 {"exists", "mkdir", "read_dir", "read_text_file", "read_file", "read_text_file_lines",
                  "read_text_file_lines_next"});
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_plugin());
  plugins::TestApp app(std::move(list), context);

  auto data = app.app().app_data_dir();
  std::filesystem::create_directories(data);
  ASSERT_TRUE(fs::write_file_atomic(data / "note.txt", "one\r\ntwo\n"));
  ASSERT_TRUE(fs::write_file_atomic(sandbox.root() / "secret.txt", "secret"));
  // Gives the data folder a link that leads out of it, so a path can begin with an allowed folder
  // and still end at the secret file.
  std::filesystem::create_symlink(sandbox.root(), data / "link");

  // The refused cases leave by an absolute path, by "..", and by the link; the last two have no
  // base directory and an unknown one.
  struct Case {
    Json args;
    bool allowed;
  } cases[] = {
      {{{"path", (data / "note.txt").string()}}, true},
      {{{"path", "note.txt"}, {"options", {{"baseDir", "AppData"}}}}, true},
      {{{"path", (sandbox.root() / "secret.txt").string()}}, false},
      {{{"path", (data / ".." / ".." / "secret.txt").string()}}, false},
      {{{"path", "../../secret.txt"}, {"options", {{"baseDir", "AppData"}}}}, false},
      {{{"path", (data / "link" / "secret.txt").string()}}, false},
      {{{"path", "note.txt"}}, false},
      {{{"path", "note.txt"}, {"options", {{"baseDir", "Home"}}}}, false},
  };
  for (const auto& c : cases) {
    auto reply = app.call("plugin:fs|read_text_file", c.args);
    EXPECT_EQ(reply.ok, c.allowed) << c.args.dump();
    if (c.allowed) {
      // A whole-text read keeps "\r\n" as it is; only the line reader strips it.
      EXPECT_EQ(reply.value, "one\r\ntwo\n");
    }
  }

  auto dir = app.call("plugin:fs|mkdir",
                      {{"path", "a/b"}, {"options", {{"baseDir", "AppCache"}, {"recursive", true}}}});
  EXPECT_TRUE(dir.ok);
  EXPECT_TRUE(std::filesystem::is_directory(app.app().app_cache_dir() / "a" / "b"));
  EXPECT_EQ(app.call("plugin:fs|exists", {{"path", (data / "none").string()}}).value, false);
  // The count includes the line breaks: 3 + 2 + 3 + 1 = 9.
  EXPECT_EQ(app.call("plugin:fs|read_file", {{"path", (data / "note.txt").string()}}).value.size(), 9u);

  auto rid = app.call("plugin:fs|read_text_file_lines", {{"path", (data / "note.txt").string()}}).value;
  std::vector<Json> lines;
  // Two lines need three calls, because the end is reported by a call of its own. The final line
  // break does not yield an extra empty line.
  for (int i = 0; i < 3; ++i)
    lines.push_back(app.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}).value);
  EXPECT_EQ(lines[0], (Json{{"line", "one"}, {"done", false}}));
  EXPECT_EQ(lines[1], (Json{{"line", "two"}, {"done", false}}));
  EXPECT_EQ(lines[2]["done"], true);
}

}  // namespace
}  // namespace halvane::webshell::fs_plugin
