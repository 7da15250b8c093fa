// The command-line reconnect settings built from a start request's cli_mode.

#include "ipc/cli_mode.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/quote.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so files and branding changes never carry over.
// Only daemon_dir and product_dir go into the search folders; other_dir holds programs that carry
// the right name in the wrong place.
class CliModeTest : public ::testing::Test {
 protected:
  // The two names are set by hand so that the messages expected below hold whatever
  // load_branding() returns.
  CliModeTest() {
    branding.cli_executable = "halvane-cli";
    branding.brand_prefix = "halvane";
    // An ofstream does not create missing parent folders, so these must exist before touch() can
    // write into them.
    for (const auto& folder : {daemon_dir, product_dir, other_dir})
      std::filesystem::create_directories(folder);
    // The order matters: a bare name is looked up in the daemon's folder first, then in the
    // product's.
    folders = CliToolFolders{{daemon_dir, product_dir}};
  }
  // Creates or overwrites a small regular file; the content only has to exist, since no test runs
  // it.
  std::filesystem::path touch(const std::filesystem::path& path) {
    std::ofstream(path) << "tool";
    return path;
  }
  std::expected<CliReconnectConfig, std::string> build(std::string executable) {
    return build_cli_reconnect_config({.enabled = true, .executable = std::move(executable)}, branding,
                                      folders);
  }
  // Returning a marker for a success makes a wrongly accepted program show up as a plain text
  // mismatch; calling error() on a result that holds a value would be undefined.
  std::string refusal(std::string executable) {
    auto built = build(std::move(executable));
    return built ? "<accepted>" : built.error();
  }

  // Members are initialized in declaration order, so the box must stay above the paths that are
  // built from its root.
  testing::Sandbox box;
  Branding branding = load_branding();
  const std::filesystem::path daemon_dir = box.root() / "bin";
  const std::filesystem::path product_dir = box.root() / "Program Files" / "Halvane";
  const std::filesystem::path other_dir = box.root() / "elsewhere";
  CliToolFolders folders;
};

TEST_F(CliModeTest, FindsTheProductToolInTheProductFoldersAndFillsDefaults) {
  // The request below names no executable, so the brand's "halvane-cli" is used, and it has to
  // match a file that exists only with ".exe".
  const auto tool = touch(product_dir / "halvane-cli.exe");
  const auto built = build_cli_reconnect_config({.enabled = true}, branding, folders);
  ASSERT_TRUE(built) << built.error();
  // The result holds the path with its links resolved, so the expected path goes through
  // canonical() too; otherwise a linked temporary folder would make equal files differ.
  EXPECT_EQ(*built, (CliReconnectConfig{.executable = std::filesystem::canonical(tool),
                                        .args = {"connect"},
                                        .cooldown = 30s,
                                        .timeout = 120s,
                                        .max_retries = 3,
                                        .enabled = true}));

  // Given values replace the defaults one by one: 5 seconds instead of 30, 9 retries instead of 3.
  // The empty argument must survive in its place, and a disabled request still has its executable
  // resolved.
  const auto given = build_cli_reconnect_config({.enabled = false,
                                                 .executable = tool.string(),
                                                 .args = {"up", ""},
                                                 .max_retries = 9,
                                                 .cooldown_seconds = 5},
                                                branding, folders);
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->args, (std::vector<std::string>{"up", ""}));
  EXPECT_EQ(given->cooldown, 5s);
  EXPECT_EQ(given->max_retries, 9u);
  EXPECT_FALSE(given->enabled);

  // An exact name wins over the same name with ".exe", and the daemon's folder comes first.
  const auto exact = touch(product_dir / "halvane-cli");
  EXPECT_EQ(build("halvane-cli")->executable, std::filesystem::canonical(exact));
  const auto own = touch(daemon_dir / "halvane-cli.exe");
  EXPECT_EQ(build("halvane-cli")->executable, std::filesystem::canonical(own));
  // A "." inside an absolute path is accepted. The full path also bypasses the folder search, so
  // the product's file is chosen although the daemon's folder now holds one too.
  EXPECT_EQ(build((product_dir / "." / "halvane-cli.exe").string())->executable,
            std::filesystem::canonical(tool));
}

// Whole messages are compared, which also pins the order of the checks. For example,
// "halvane-cli.com" exists nowhere, yet it is refused for its name and not as missing.
TEST_F(CliModeTest, RefusesEveryOtherProgram) {
  // The real tool is present, so a refusal in the table comes from what was asked for and not from
  // a missing installation.
  touch(product_dir / "halvane-cli.exe");
  touch(product_dir / "halvane-cli.cmd");
  // This file has the right name in a wrong folder, the next one a wrong name in the right folder;
  // both must end in the same message.
  const auto stray = touch(other_dir / "halvane-cli.exe");
  const auto other_tool = touch(product_dir / "tool.exe");
  const std::string product = product_dir.string();
  struct Case {
    std::string executable;
    std::string refusal;
  };
  // Messages show the path in quoted form: the text ..\tool.exe, with one backslash, appears with
  // two. The path through "/../Halvane/" leads back to the real tool and is still refused, because
  // the components are judged as written.
  const Case cases[] = {
      {"..\\tool.exe", R"(executable path "..\\tool.exe" contains path traversal component)"},
      {"C:\\tools\\..\\tool.exe",
       R"(executable path "C:\\tools\\..\\tool.exe" contains path traversal component)"},
      {".\\tool.exe", R"(executable path ".\\tool.exe" contains path traversal component)"},
      {product + "/../Halvane/halvane-cli.exe",
       "executable path " + quote_text(product + "/../Halvane/halvane-cli.exe") + " contains path traversal component"},
      {"tools\\halvane-cli.exe",
       R"(executable "tools\\halvane-cli.exe" must be an absolute path or a bare binary name)"},
      // A drive path is absolute only where the system has drives.
      {"C:\\tools\\.\\halvane-cli.exe",
       std::filesystem::path("C:\\tools").is_absolute()
           ? R"(executable "C:\\tools\\.\\halvane-cli.exe" is not a regular file or does not exist)"
           : R"(executable "C:\\tools\\.\\halvane-cli.exe" must be an absolute path or a bare binary name)"},
      {product + "/missing.exe",
       "executable " + quote_text(product + "/missing.exe") + " is not a regular file or does not exist"},
      {product, "executable " + quote_text(product) + " is not a regular file or does not exist"},
      {"halvane-cli.cmd",
       R"(executable "halvane-cli.cmd" is a script; only the product's command-line tool may run)"},
      {product + "/halvane-cli.cmd",
       "executable " + quote_text(product + "/halvane-cli.cmd") +
           " is a script; only the product's command-line tool may run"},
      {"tool", R"(executable "tool" is not the product's command-line tool "halvane-cli")"},
      {other_tool.string(),
       "executable " + quote_text(other_tool.string()) + " is not the product's command-line tool \"halvane-cli\""},
      {stray.string(),
       "executable " + quote_text(stray.string()) + " is not the product's command-line tool \"halvane-cli\""},
      {"halvane-cli.com",
       R"(executable "halvane-cli.com" is not the product's command-line tool "halvane-cli")"},
      {"a\"b", R"(executable "a\"b" is not the product's command-line tool "halvane-cli")"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.executable), c.refusal) << c.executable;

  // The ".cmd" file with the same stem stays in the folder, so this also shows that the search for
  // the bare name does not settle for it.
  std::filesystem::remove(product_dir / "halvane-cli.exe");
  EXPECT_EQ(refusal("halvane-cli"),
            R"(executable "halvane-cli" not found in the daemon's or the product's folder)");
  // With neither a requested nor a brand name left, there is nothing to search for.
  branding.cli_executable.clear();
  EXPECT_EQ(refusal(""), "executable path is empty");
}

// A link under the tool's name is judged by the file it leads to, whichever way the tool was named.
TEST_F(CliModeTest, RefusesALinkThatLeadsToAnotherProgram) {
  const auto script = touch(product_dir / "halvane-tool.cmd");
  const auto stray = touch(other_dir / "halvane-cli.exe");
  const auto helper = touch(product_dir / "halvane-helper.exe");
  struct Case {
    std::string link;
    std::filesystem::path target;
    std::string refusal;
  };
  const Case cases[] = {
      {"halvane-cli", script, "is a script; only the product's command-line tool may run"},
      {"halvane-cli", stray, "is not the product's command-line tool \"halvane-cli\""},
      {"halvane-cli.exe", helper, "is not the product's command-line tool \"halvane-cli\""},
  };
  // Two rows use the same link name and create_symlink() fails on an existing path, so each round
  // removes its link at the end.
  for (const Case& c : cases) {
    const auto link = product_dir / c.link;
    std::filesystem::create_symlink(c.target, link);
    // The bare name goes through the folder search and the full path does not; both must reach the
    // check of the target. The message repeats the name as requested, not the target.
    for (const std::string& named : {c.link, link.string()}) {
      EXPECT_EQ(refusal(named), "executable \"" + named + "\" " + c.refusal) << named << " -> " << c.target;
    }
    std::filesystem::remove(link);
  }

  // A link that leads to the tool in a product folder is the tool.
  const auto tool = touch(product_dir / "halvane-cli.exe");
  // The link lies in the daemon's folder and lacks ".exe", but the result is the real file in the
  // product's folder.
  std::filesystem::create_symlink(tool, daemon_dir / "halvane-cli");
  EXPECT_EQ(build("halvane-cli")->executable, std::filesystem::canonical(tool));
}

TEST_F(CliModeTest, TheToolMustCarryTheBrandPrefix) {
  // The prefix "halvane" matches within "MyHalvane-CLI", so neither letter case nor a position at
  // the very start is required.
  branding.cli_executable = "MyHalvane-CLI";
  touch(product_dir / "MyHalvane-CLI.EXE");
  EXPECT_TRUE(build("MyHalvane-CLI.EXE")) << refusal("MyHalvane-CLI.EXE");

  // The file now matches the configured tool name exactly, which shows that the brand check
  // applies on top of the name check.
  branding.cli_executable = "tool";
  touch(product_dir / "tool.exe");
  EXPECT_EQ(
      refusal("tool"),
      R"(executable "tool" does not match brand prefix "halvane" — only brand CLI binaries are allowed)");
  // An empty prefix turns the brand check off, so the same file is accepted.
  branding.brand_prefix.clear();
  EXPECT_TRUE(build("tool"));
}

}  // namespace
}  // namespace halvane::daemon
