// The daemon, as root, started by a second, unprivileged user: OpenVPN gets
// private copies of exactly the bytes that were read for that user, and a file
// the user could not read is never read for it. Needs root to make that user;
// without root the tests are skipped (the handlers' tests drive the seam).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/fs.hpp"
#include "config/branding.hpp"
#include "tests/daemon_run.hpp"

namespace halvane {
namespace {

namespace fsys = std::filesystem;

// Serves as both user id and group id, in run_as_caller and in the chown calls. The number is used
// directly, so no account by that id has to be looked up.
constexpr uid_t kCaller = 65534;

// Runs `args` as the unprivileged user and gives its standard output.
std::string run_as_caller(const std::vector<std::string>& args, const std::string& token) {
  // execve wants writable char pointers, hence the casts. The pointers borrow from `args`, which
  // outlives the call, and the list is built before the fork so that the child has nothing left to
  // do but system calls.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The caller gets the token and nothing else of ours. Under ThreadSanitizer it reports nothing:
  // it is a test tool whose races would all be in the uninstrumented gRPC, and the suppressions
  // file need not be readable to its user.
  const std::string token_env = "HALVANE_TEST_TOKEN=" + token;
  const std::string tsan_env = "TSAN_OPTIONS=report_bugs=0";
  char* envp[] = {const_cast<char*>(token_env.c_str()), const_cast<char*>(tsan_env.c_str()), nullptr};
  // Both ends close at the child's execve. The copy that dup2 makes on standard output does not
  // inherit O_CLOEXEC, so it alone survives into the new program.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    // Exit status 126 means this step failed, 127 that execve did.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kCaller) != 0 || ::setuid(kCaller) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(out[1]);
  // read returns 0 only when no write end is left open, so the parent had to close its own first.
  // Output is drained before waitpid because a child that fills the pipe would otherwise block and
  // never exit.
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof(buffer))) > 0;) output.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A failed caller marks the test as failed, yet its output is still returned for the
  // comparisons. The number printed is the raw wait status: exit code 126 shows as 126 * 256 =
  // 32256.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "caller status " << status;
  return output;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class OpenVpnCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp here, so `daemon_` stays empty; TearDown still runs and has to cope
    // with that.
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    box_.set_env("NO_COLOR", "1");
    box_.set_env("HALVANE_LOG", "info");
    box_.set_env("HALVANE_GRPC_PORT", std::to_string(port_));
    ::chmod(box_.root().c_str(), 0711);  // the caller reaches its own folder, and nothing else
    fsys::create_directories(resources_);
    fsys::copy_file(testing::bin_dir() / "halvane.openvpn.exe", resources_ / "halvane.openvpn.exe");
    fsys::create_directories(resource_path_);
    fsys::create_directories(state_folder_);

    fsys::create_directories(caller_home_);
    write(caller_config_, std::string(kConfig));
    write(caller_auth_, "caller\nsecret\n");
    // Owned by the caller, these files pass a check of its rights; a failed chown ends the set-up
    // before a daemon is made.
    for (const auto& path : {caller_home_, caller_config_, caller_auth_}) ASSERT_EQ(::chown(path.c_str(), kCaller, kCaller), 0);
    ::chmod(caller_home_.c_str(), 0700);
    // Stays owned by root with mode 0600, so the daemon itself could read it and only a check of
    // the caller's rights can refuse it. The capital ROOT-ONLY is the mark that the refusal test
    // searches the answers for.
    write(root_only_, "remote-cert-tls ROOT-ONLY-FIRST-LINE\n");
    ::chmod(root_only_.c_str(), 0600);
    // Made last, when the environment, the folders and the program copy it depends on are in
    // place.
    daemon_.emplace(box_, port_);
  }
  void TearDown() override {
    if (daemon_) {
      daemon_->call("OpenVPNStop");
      daemon_->process().signal(SIGINT);
      EXPECT_EQ(daemon_->process().wait(), 0) << daemon_->process().output();
    }
    // Catches runs the stop did not end. The record keeps stopped runs too, so kill may find no
    // such process and its result is ignored.
    for (const auto& run : runs()) ::kill(run["pid"].get<pid_t>(), SIGKILL);
  }

  // The temporary stream closes at the end of the statement, so the bytes are out before the next
  // step. An existing file is replaced in content only and keeps its owner and mode.
  static void write(const fsys::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string token() const {
    return fs::read_file_no_follow(box_.program_data() / "Halvane" / "run" / "auth_token").value_or("");
  }
  std::vector<std::string> start_as_caller(const fsys::path& config, const fsys::path& auth,
                                           const fsys::path& status = "openvpn-status.txt") {
    return lines_of(run_as_caller({(testing::bin_dir() / "halvane-control-caller").string(), std::to_string(port_),
                                   "OpenVPNStart", resource_path_.string(), config.string(), auth.string(),
                                   status.string()},
                                  token()));
  }
  // Sends no configuration or credentials path: the daemon takes those from the start it saved
  // earlier.
  std::vector<std::string> start_from_file_as_caller() {
    return lines_of(run_as_caller({(testing::bin_dir() / "halvane-control-caller").string(), std::to_string(port_),
                                   "OpenVPNStartFromFile", resource_path_.string()},
                                  token()));
  }
  // No record yet, or one without "runs", counts as no runs, so callers can ask for the size at
  // any point.
  nlohmann::json runs() const {
    const auto text = fs::read_file_no_follow(box_.winsim_dir() / "openvpn.json");
    return text ? nlohmann::json::parse(*text).value("runs", nlohmann::json::array()) : nlohmann::json::array();
  }

  static constexpr std::string_view kConfig =
      "client\nremote 10.0.0.1 1194 udp\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n"
      "#winsim stdout Initialization Sequence Completed\n";

  // Declared first because the paths below are built from it, while `daemon_` comes last and is
  // therefore destroyed before the sandbox it runs in.
  testing::Sandbox box_;
  const std::uint16_t port_ = testing::free_local_port();
  const fsys::path resources_ = box_.root() / "ProgramFiles" / "Halvane" / "resources";
  const fsys::path resource_path_ = box_.program_data() / "Halvane" / "res";
  const fsys::path state_folder_ = daemon::killswitch_state_path(daemon::load_branding()).parent_path();
  const fsys::path caller_home_ = box_.root() / "caller";
  const fsys::path caller_config_ = caller_home_ / "config.ovpn";
  const fsys::path caller_auth_ = caller_home_ / "auth.txt";
  const fsys::path root_only_ = box_.root() / "root-only.ovpn";
  std::optional<testing::DaemonRun> daemon_;
};

// Compared as a whole, so order and number count: the second "openvpn-connected" is expected too.
// Each line is the command, a space and its JSON; an error has "!" and the message instead.
const std::vector<std::string> kConnected = {
    "openvpn-status {}", "openvpn-started {}", R"(openvpn-stdout {"line":"OpenVPN process started"})",
    "openvpn-connected {}", "openvpn-connected {}"};

TEST_F(OpenVpnCallerTest, TheCallersOwnConfigurationStartsAndOpenVpnReadsOnlyAPrivateCopyOfIt) {
  EXPECT_EQ(start_as_caller(caller_config_, caller_auth_), kConnected);
  // The caller changes its file once it has been read: OpenVPN never sees it.
  write(caller_config_, "plugin /tmp/evil.so\n");

  const auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  const auto arguments = recorded[0]["arguments"].get<std::vector<std::string>>();
  // at() throws if the command line is shorter than expected, which fails the test instead of
  // reading past the end.
  const fsys::path config_copy = arguments.at(3), credentials_copy = arguments.at(5);
  EXPECT_NE(config_copy, caller_config_);
  EXPECT_EQ(config_copy.parent_path(), state_folder_ / "openvpn");
  const auto& files = recorded[0]["files"];
  EXPECT_EQ(files["config"]["text"], kConfig) << "exactly the bytes that were read and checked";
  // Read from disk, so this has to come before the stop, which deletes the copies.
  EXPECT_EQ(fs::read_file_no_follow(credentials_copy).value(), "caller\nsecret\n");
  for (const auto& option : {"config", "auth-user-pass"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(files[option]["uid"], 0);
    // The record holds plain numbers: octal 0600 is 384 there, and the folder's 0700 is 448.
    EXPECT_EQ(files[option]["mode"], 0600);
    EXPECT_EQ(files[option]["folder_uid"], 0);
    EXPECT_EQ(files[option]["folder_mode"], 0700);
  }
  EXPECT_EQ(daemon_->call("OpenVPNStop").at(0).command, "openvpn-stop");
  EXPECT_FALSE(fsys::exists(config_copy)) << "the copies go when OpenVPN is stopped";
  EXPECT_FALSE(fsys::exists(credentials_copy));
}

// OpenVPN empties its status file at the start, with the daemon's rights: a
// caller may not point it at the daemon's own files.
TEST_F(OpenVpnCallerTest, AStatusFileOutsideTheStatusFolderIsRefusedAndTheFileIsLeftAsItWas) {
  const fsys::path program_file = resources_.parent_path() / "halvanevpn-daemon.exe";
  fsys::copy_file(testing::bin_dir() / "halvanevpn-daemon", program_file);
  // One allowed start comes first: it accounts for the single run and for the status file checked
  // at the end.
  EXPECT_EQ(start_as_caller(caller_config_, caller_auth_), kConnected);
  EXPECT_EQ(daemon_->call("OpenVPNStop").at(0).command, "openvpn-stop");
  const fsys::path targets[] = {box_.program_data() / "Halvane" / "run" / "auth_token", resource_path_ / "daemon.key",
                                program_file};
  std::vector<std::string> before;
  // A target that does not exist is noted as "<missing>", so a refused start that creates it is
  // caught as well as one that empties it.
  for (const auto& target : targets) before.push_back(fs::read_file_no_follow(target).value_or("<missing>"));
  const fsys::path status_folder = state_folder_ / "openvpn-status";

  for (const auto& target : targets) {
    SCOPED_TRACE(target.string());
    EXPECT_EQ(start_as_caller(caller_config_, caller_auth_, target),
              (std::vector<std::string>{"openvpn-status {}", "openvpn-error !Status file must be a bare file name or lie in " +
                                                              status_folder.string() + ": " + target.string()}));
  }
  EXPECT_EQ(runs().size(), 1u) << "no OpenVPN ran for the refused starts";
  for (std::size_t i = 0; i < std::size(targets); ++i)
    EXPECT_EQ(fs::read_file_no_follow(targets[i]).value_or("<missing>"), before[i]) << targets[i];
  EXPECT_TRUE(fsys::exists(status_folder / "openvpn-status.txt")) << "a bare name lands in the status folder";
}

TEST_F(OpenVpnCallerTest, FilesTheCallerCouldNotReadAreRefusedWithoutTheirContent) {
  // The caller owns this pipe and may read it, so only its type can be the reason for refusal. A
  // plain open for reading would block, since nothing ever writes to it.
  const fsys::path fifo = caller_home_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), kCaller, kCaller), 0);
  const struct {
    fsys::path config, auth;
    std::string error;
  } cases[] = {
      {root_only_, caller_auth_, "Config file not readable: " + root_only_.string()},
      {caller_config_, root_only_, "Auth file not readable: " + root_only_.string()},
      {fifo, caller_auth_, "Config file is not a regular file: " + fifo.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto answer = start_as_caller(c.config, c.auth);
    EXPECT_EQ(answer, (std::vector<std::string>{"openvpn-status {}", "openvpn-error !" + c.error}));
    // The search is case-sensitive: the message may name root-only.ovpn, but not quote the capital
    // mark from inside it.
    for (const auto& line : answer) EXPECT_EQ(line.find("ROOT-ONLY"), std::string::npos);
  }
  EXPECT_TRUE(runs().empty()) << "no OpenVPN ran";
}

// The file keeps mode 0600 when rewritten, so the saved start works for root and must fail for the
// caller. The caller's own start then replaces the saved paths, and the same request succeeds.
TEST_F(OpenVpnCallerTest, StartFromFileReadsTheSavedPathsWithTheNewCallersRights) {
  // Root may name its own file; the configuration it saves names that file.
  write(root_only_, std::string(kConfig));
  {
    auto start = daemon_->open("OpenVPNStart", proto::OpenVpnStartRequest{
                                                   .resource_path = resource_path_.string(),
                                                   .config_path = root_only_.string(),
                                                   .auth_user_pass = caller_auth_.string(),
                                                   .status_path = "openvpn-status.txt"});
    // Up once its OpenVPN has said so, which it does after recording its run.
    std::vector<std::string> seen;
    // Ends at the first "openvpn-connected", at an error or when the stream closes; the assertion
    // below tells these apart by the last command seen.
    while (auto response = start->next()) {
      seen.push_back(response->command);
      if (response->command == "openvpn-connected" || response->error) break;
    }
    ASSERT_EQ(seen.back(), "openvpn-connected") << ::testing::PrintToString(seen);
    start->cancel();
  }
  EXPECT_EQ(daemon_->call("OpenVPNStop").at(0).command, "openvpn-stop");
  EXPECT_EQ(start_from_file_as_caller(), (std::vector<std::string>{
                                             "openvpn-status {}",
                                             "openvpn-error !Config file not readable: " + root_only_.string()}));
  EXPECT_EQ(runs().size(), 1u) << "only root's own start ran";

  EXPECT_EQ(start_as_caller(caller_config_, caller_auth_), kConnected);
  EXPECT_EQ(daemon_->call("OpenVPNStop").at(0).command, "openvpn-stop");
  EXPECT_EQ(start_from_file_as_caller(), kConnected) << "the caller's own saved start";
}

}  // namespace
}  // namespace halvane
