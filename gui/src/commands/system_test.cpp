/*
 * Runs the system information functions against a simulated machine inside a sandbox. A test
 * writes the machine's properties and faults as JSON, may narrow PATH to chosen tools, and then
 * calls the function and compares its text. Calling describe() again replaces both files, so
 * faults do not carry over from one case to the next. The data folder does last for the whole
 * test, and the checks on the kept machine id rely on that.
 */
#include "commands/system.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>

#include "base/fs.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::gui {
namespace {

using Json = webshell::Json;

// A simulated machine described by system.json, with optional faults.
class Machine : public ::testing::Test {
 protected:
  // The streams are temporaries that close at the end of their statements, so both files are
  // complete before the code under test reads them.
  void describe(const Json& system, const Json& faults = Json::object()) {
    std::ofstream(sandbox.winsim_dir() / "system.json") << system.dump();
    std::ofstream(sandbox.winsim_dir() / "faults.json") << faults.dump();
  }
  // Leaves only the named stand-in tools on PATH.
  void only_tools(std::initializer_list<const char*> tools) {
    auto dir = sandbox.root() / "path";
    std::filesystem::create_directories(dir);
    // Links from earlier calls in the same test stay in the folder, and create_symlink throws when
    // a link already exists, so a tool can be named only once per test.
    for (const char* tool : tools) std::filesystem::create_symlink(testing::tools_dir() / tool, dir / tool);
    sandbox.set_env("PATH", dir.string());
  }

  // The fixture does not create this folder; the first kept id does.
  std::filesystem::path data_dir() const { return sandbox.root() / "AppData" / "com.halvane.app"; }

  testing::Sandbox sandbox;
};

// The two tools get different values so that the result shows which of them answered.
constexpr const char* kUuid = "4C4C4544-0042-3510-8052-B2C04F4E4A31";
constexpr const char* kWmicUuid = "03000200-0400-0500-0006-000700080009";

// Without a hardware UUID the answer is the id kept in the data folder.
constexpr const char* kKept = "the kept id";

TEST_F(Machine, MachineIdComesFromPowerShellThenWmicThenTheKeptId) {
  struct Case {
    const char* name;
    Json system;
    Json faults;
    std::string expected;
  } cases[] = {
      {"PowerShell answers", {{"uuid", kUuid}, {"wmic", {{"uuid", kWmicUuid}}}}, Json::object(), kUuid},
      {"lower-case all-F from PowerShell",
       {{"uuid", kWmicUuid}, {"powershell", {{"uuid", "ffffffff-ffff-ffff-ffff-ffffffffffff"}}}},
       Json::object(),
       kWmicUuid},
      {"PowerShell exits non-zero", {{"uuid", kUuid}, {"wmic", {{"uuid", kWmicUuid}}}},
       {{"powershell", {{"error", 5}}}}, kWmicUuid},
      {"PowerShell prints nothing", {{"uuid", nullptr}, {"wmic", {{"uuid", kWmicUuid}}}}, Json::object(), kWmicUuid},
      {"all-F from both", {{"uuid", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}}, Json::object(), kKept},
      {"wmic prints only its heading", {{"uuid", nullptr}}, Json::object(), kKept},
      {"wmic fails", {{"uuid", nullptr}}, {{"wmic", {{"error", 5}}}}, kKept},
  };
  // Carries the id from the first case that falls back to the later ones, which must return the
  // same.
  std::optional<std::string> kept;
  for (const auto& c : cases) {
    describe(c.system, c.faults);
    auto id = get_machine_id(data_dir());
    ASSERT_TRUE(id) << c.name << ": " << id.error().to_string();
    if (c.expected != kKept) {
      EXPECT_EQ(*id, c.expected) << c.name;
      continue;
    }
    // The shape of a random version 4 UUID in upper case: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << c.name << ": " << *id;
    // In the first such case there is nothing to compare with, so the id is compared with itself
    // and passes.
    EXPECT_EQ(*id, kept.value_or(*id)) << c.name << ": one id for every call";
    kept = *id;
  }
  ASSERT_TRUE(kept);
  const auto file = data_dir() / kMachineIdFile;
  EXPECT_EQ(fs::read_file_no_follow(file).value_or(""), *kept);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Machine, WithoutEitherToolTheKeptIdLastsAndOneThatIsNoUuidIsReplaced) {
  // The machine does have a UUID, but with an empty PATH neither tool can report it. Linking wmic
  // at the end of the test makes it readable.
  describe({{"uuid", kUuid}});
  only_tools({});
  auto first = get_machine_id(data_dir());
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(get_machine_id(data_dir()).value_or("none"), *first) << "as at the next start";

  // This write works because the call above has already created the data folder.
  std::ofstream(data_dir() / kMachineIdFile) << "not a uuid";
  auto replaced = get_machine_id(data_dir());
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, "not a uuid");
  EXPECT_EQ(get_machine_id(data_dir()).value_or("none"), *replaced);

  only_tools({"wmic"});
  EXPECT_EQ(get_machine_id(data_dir()).value_or("none"), kUuid) << "the hardware's UUID comes first";
}

TEST_F(Machine, MachineIdFailsOnlyWhenNoIdCanBeKept) {
  describe({{"uuid", nullptr}});
  // A regular file stands where a parent folder is needed, so the data folder cannot be created.
  std::ofstream(sandbox.root() / "file") << "";
  auto id = get_machine_id(sandbox.root() / "file" / "data");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().to_string().starts_with("Could not keep a machine UUID: ")) << id.error().to_string();
}

TEST_F(Machine, OsVersionIsCmdsVersionLineOrUnknown) {
  describe({{"version", {{"major", 10}, {"minor", 0}, {"build", 19045}, {"revision", 5247}}}});
  EXPECT_EQ(get_os_version(), "Microsoft Windows [Version 10.0.19045.5247]");
  describe(Json::object(), {{"cmd", {{"error", 5}}}});
  EXPECT_EQ(get_os_version(), "unknown") << "cmd prints nothing on its output";
  only_tools({});
  EXPECT_EQ(get_os_version(), "unknown") << "no cmd";
}

TEST_F(Machine, DeviceNameFallsBackToThePhysicalNameThenLocalHost) {
  const Json names = {{"computer_name", "Desk-One"}, {"physical_computer_name", "desk-phys"}};
  struct Case {
    Json faults;
    const char* expected;
  } cases[] = {
      {Json::object(), "Desk-One"},
      {{{"GetComputerNameExW", {{"nth", 1}, {"error", 5}}}}, "desk-phys"},
      {{{"GetComputerNameExW", {{"nth", 1}, {"times", 0}, {"error", 5}}}}, "LocalHost"},
  };
  // Error 5 on the first call hits the size query for the DNS host name, and since it is not
  // ERROR_MORE_DATA the physical name is tried. The last case makes the later call fail as well,
  // which leaves the fixed text.
  for (const auto& c : cases) {
    describe(names, c.faults);
    EXPECT_EQ(get_device_name(), c.expected) << c.faults.dump();
  }
}

TEST_F(Machine, UserNameOrUnknown) {
  // Two letters of this name take one UTF-16 unit but two UTF-8 bytes, so its 10 units become 12
  // bytes; a mix-up of the two lengths would show.
  describe({{"user_name", "Zoë Müller"}});
  EXPECT_EQ(get_user_name(), "Zoë Müller");
  describe({{"user_name", "Zoë Müller"}}, {{"GetUserNameW", {{"times", 0}, {"error", 5}}}});
  EXPECT_EQ(get_user_name(), "Unknown");
}

TEST(OutputText, ReplacesInvalidUtf8AndTrims) {
  // The literals are split because "\xffB" would be read as one longer hex escape. The byte FF
  // cannot occur in UTF-8 and becomes U+FFFD, which is EF BF BD.
  EXPECT_EQ(output_text(" \r\n A\xff" "B \t\r\n"), "A\xef\xbf\xbd" "B");
  EXPECT_EQ(output_text("\r\n\r\n"), "");
}

}  // namespace
}  // namespace halvane::gui
