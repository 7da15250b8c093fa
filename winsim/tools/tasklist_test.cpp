#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fmt/format.h"
#include "testing/support/sandbox.hpp"
#include "testkit/run.hpp"
#include "winsim/processes.hpp"

namespace {

using ::testing::HasSubstr;
using winsim::testkit::run;

constexpr const char* kHeader =
    "Image Name                     PID Session Name        Session#    Mem Usage\r\n";
constexpr const char* kRule =
    "========================= ======== ================ =========== ============\r\n";

class TasklistTest : public ::testing::Test {
 protected:
  std::string own_pid_filter() const { return fmt::format("PID eq {}", getpid()); }
  static std::string own_image() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
  }

  halvane::testing::Sandbox sandbox_;
};

TEST_F(TasklistTest, TableShowsOwnProcessInTheWindowsLayout) {
  const auto result = run({"tasklist", "/FI", own_pid_filter()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string prefix = std::string("\r\n") + kHeader + kRule;
  ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
  const std::string row = result.out.substr(prefix.size());
  ASSERT_EQ(row.size(), 78u) << row;  // 76 columns and CRLF
  EXPECT_EQ(row.substr(0, 26), fmt::format("{:<25} ", own_image().substr(0, 25)));
  EXPECT_EQ(row.substr(26, 9), fmt::format("{:>8} ", getpid()));
  const std::string session = getuid() == 0 ? "Services         " : "Console          ";
  EXPECT_EQ(row.substr(35, 29), session + (getuid() == 0 ? "          0 " : "          1 "));
  EXPECT_THAT(row.substr(64), ::testing::MatchesRegex(" *[0-9][0-9,]* K\r\n"));
}

TEST_F(TasklistTest, NoHeaderKeepsTheBlankLineAndRows) {
  const auto result = run({"tasklist", "/nh", "/fi", own_pid_filter()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(
      result.out.starts_with("\r\n" + fmt::format("{:<25} {:>8} ", own_image().substr(0, 25), getpid())))
      << result.out;
  EXPECT_EQ(result.out.find("Image Name"), std::string::npos);
}

TEST_F(TasklistTest, CsvQuotesEveryField) {
  const auto with_header = run({"tasklist", "/FO", "CSV", "/FI", own_pid_filter()});
  ASSERT_EQ(with_header.exit_code, 0) << with_header.err;
  const std::string row_start = fmt::format("\"{}\",\"{}\",\"", own_image(), getpid());
  EXPECT_TRUE(with_header.out.starts_with(
      "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n" + row_start))
      << with_header.out;
  EXPECT_TRUE(with_header.out.ends_with(" K\"\r\n"));

  const auto without_header = run({"tasklist", "/FO", "csv", "/NH", "/FI", own_pid_filter()});
  EXPECT_TRUE(without_header.out.starts_with(row_start)) << without_header.out;
}

TEST_F(TasklistTest, ImageNameFilterIgnoresCaseAndTakesATrailingStar) {
  std::string upper = own_image().substr(0, 6);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto result = run({"tasklist", "/NH", "/FI", "IMAGENAME eq " + upper + "*", "/FI", own_pid_filter()});
  EXPECT_THAT(result.out, HasSubstr(fmt::format(" {:>8} ", getpid())));

  const auto excluded = run({"tasklist", "/FI", "IMAGENAME ne " + own_image(), "/FI", own_pid_filter()});
  EXPECT_EQ(excluded.out, "INFO: No tasks are running which match the specified criteria.\r\n");
}

TEST_F(TasklistTest, NoMatchPrintsTheInfoLineAndSucceeds) {
  const auto result = run({"tasklist", "/FI", "IMAGENAME eq no-such-image.exe"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "INFO: No tasks are running which match the specified criteria.\r\n");
}

TEST_F(TasklistTest, ListsARecordedProcessUnderItsImageName) {
  ASSERT_TRUE(winsim::record_process(getpid(), "halvanevpn-daemon.exe"));
  const auto result = run({"tasklist", "/NH", "/FI", "IMAGENAME eq halvanevpn-daemon.exe"});
  EXPECT_TRUE(
      result.out.starts_with("\r\n" + fmt::format("{:<25} {:>8} ", "halvanevpn-daemon.exe", getpid())))
      << result.out;
  EXPECT_EQ(result.out.size(), 2u + 78u) << "one row";
}

struct UsageCase {
  std::vector<std::string> args;
  std::string err;
};

TEST_F(TasklistTest, BadUsageFailsWithTheWindowsMessages) {
  const std::string usage = "Type \"TASKLIST /?\" for usage.\r\n";
  const std::vector<UsageCase> cases = {
      {{"/X"}, "ERROR: Invalid argument/option - '/X'.\r\n" + usage},
      {{"stray"}, "ERROR: Invalid argument/option - 'stray'.\r\n" + usage},
      {{"/FI"}, "ERROR: Invalid syntax. Value expected for '/FI'.\r\n" + usage},
      {{"/FO", "XML"}, "ERROR: Invalid argument/option - 'XML'.\r\n" + usage},
      {{"/FI", "SIZE eq 3"}, "ERROR: The search filter cannot be recognized.\r\n"},
      {{"/FI", "PID eq abc"}, "ERROR: The search filter cannot be recognized.\r\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tasklist"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run(args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(TasklistTest, InjectedFaultFailsTheListing) {
  std::ofstream(sandbox_.winsim_dir() / "faults.json") << R"({"tasklist": {"error": 5}})";
  const auto result = run({"tasklist"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "ERROR: Access is denied.\r\n");
}

}  // namespace
